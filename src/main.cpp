#include <cstdio>
#include <cstring>

#include "app/Startup.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("trelvik %s\n", TRELVIK_VERSION);
      return 0;
    }
  }
  return RunTrelvik(argc, argv);
}
