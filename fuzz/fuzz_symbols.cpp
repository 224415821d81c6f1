// The ELF/DWARF reader on arbitrary bytes: it never crashes, refuses with one line or reads, and
// never gives an address outside the file's allocated sections.
#include <cstddef>
#include <cstdint>

#include "FuzzCommon.h"
#include "symbols/Composition.h"
#include "symbols/SymbolIndex.h"

namespace {
bool Inside(const symbols::SymbolTable& t, std::uint64_t address, std::uint64_t size) {
  for (const symbols::Section& s : t.sections)
    if (address >= s.address && size <= s.size && address - s.address <= s.size - size) return true;
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const symbols::SymbolTable t = symbols::LoadSymbolImage(data, size);
  if (!t.ok()) {
    FUZZ_CHECK(t.variables.empty());
    FUZZ_CHECK(t.error.find('\n') == std::string::npos);
    return 0;
  }
  for (const symbols::Variable& v : t.variables) {
    if (v.address != 0) FUZZ_CHECK(Inside(t, v.address, v.size == 0 ? 1 : v.size));
    if (v.lowHalf != v.highHalf) FUZZ_CHECK(Inside(t, v.lowHalf, 2) && Inside(t, v.highHalf, 2));
    (void)symbols::ReasonText(v);
    // Whatever the file says, the wire is only ever asked for aligned words.
    if (const auto read = symbols::ReadOf(v)) {
      for (int w = 0; w < read->how.Words(); ++w) FUZZ_CHECK(read->addresses[w] % 2 == 0);
      FUZZ_CHECK(read->how.kind != symbols::ComposeKind::kBits || read->how.shift + read->how.width <= 16);
    }
  }
  return 0;
}
