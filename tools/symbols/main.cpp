// trelvik-symbols FILE.elf [filter]: the firmware's variables, one line each, as the picker
// lists them, separated by tabs: full name, address, size in bytes, type, and why it cannot
// be plotted (only when it cannot).
#include <cstdio>
#include <string>

#include "symbols/SymbolFilter.h"
#include "symbols/SymbolIndex.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::fprintf(argc == 2 ? stdout : stderr,
                 "usage: trelvik-symbols FILE.elf [filter]\n"
                 "Lists the global and static variables of a linked firmware image (built with -g):\n"
                 "name, address, size in bytes, type, and the reason when a channel cannot plot it.\n"
                 "The filter keeps the names that contain each of its words (any case).\n");
    return argc == 2 ? 0 : 2;
  }
  symbols::SymbolTable table = symbols::LoadSymbolFile(argv[1]);
  if (!table.ok()) {
    std::fprintf(stderr, "trelvik-symbols: %s: %s\n", argv[1], table.error.c_str());
    return 1;
  }
  symbols::SortForPicking(table.variables);
  const symbols::SymbolFilter filter(table.variables);
  for (std::uint32_t i : filter.Match(argc == 3 ? argv[2] : "")) {
    const symbols::Variable& v = table.variables[i];
    const std::string why = symbols::ReasonText(v);
    std::printf("%s\t%0*llX\t%llu\t%s%s%s\n", v.name.c_str(), v.address > 0xFFFFFFFFull ? 16 : 8,
                static_cast<unsigned long long>(v.address), static_cast<unsigned long long>(v.size), v.type.c_str(),
                why.empty() ? "" : "\t", why.c_str());
  }
  return 0;
}
