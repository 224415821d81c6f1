// The index in a build without elfutils' libdw (TRELVIK_SYMBOLS off): no ELF file can be read.
#include "symbols/SymbolIndex.h"

namespace symbols {
namespace {

SymbolTable Unreadable() {
  SymbolTable table;
  table.error = "this build of Trelvik reads no ELF files (it was made without elfutils' libdw)";
  return table;
}

}  // namespace

bool CanReadElf() { return false; }

SymbolTable LoadSymbolFile(const std::string&) { return Unreadable(); }

SymbolTable LoadSymbolImage(const void*, std::size_t) { return Unreadable(); }

}  // namespace symbols
