/*
 * Answers --version and --help on the console and otherwise passes the arguments on unchanged to
 * RunTrelvik, whose result becomes the exit code.
 */
#include <cstdio>
#include <cstring>

#include "app/Startup.h"

namespace {

const char kUsage[] =
    "Usage: trelvik [--help] [--version] [Qt options] [FILE]\n"
    "A desktop oscilloscope for microcontroller firmware: it asks the board for four 16-bit\n"
    "addresses over a serial port and plots what it sends back. Everything else is set in the\n"
    "window (Setup > Communication Setup, Setup > Channel Units...).\n"
    "\n"
    "Options:\n"
    "  --help, -h    this text\n"
    "  --version     the program's version\n"
    "  FILE          a capture (.dat) or a recording (.tvr) to open\n"
    "Qt's own options are taken too, e.g. -platform offscreen, -style NAME.\n"
    "Recording without a window: trelvik-record --help.\n";

}  // namespace

int main(int argc, char** argv) {
  // The whole command line is looked through before the program proper starts, so the first of
  // these options wins wherever it stands: "a.dat --help" prints the help and opens nothing.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("trelvik %s\n", TRELVIK_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  return RunTrelvik(argc, argv);
}
