// The parts of the index that need no ELF library: the reasons, the picking order, the
// look-up by name. A build without libdw has them too (the recorder and the window use them).
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "symbols/SymbolIndex.h"

namespace symbols {
namespace {

std::string Hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, v > 0xFFFFFFFFull ? "%016llX" : "%08llX", static_cast<unsigned long long>(v));
  return buf;
}

// Natural order: digit runs compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      // Without leading zeros the longer run is the larger number.
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0) return c < 0;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

}  // namespace

std::string ReasonText(const Variable& v) {
  switch (v.reason) {
    case Reason::kPlottable: return {};
    case Reason::kNoAddress: return "no fixed address (optimised out, in registers or thread-local)";
    case Reason::kCollected: return "address 0: removed by the linker's garbage collection of sections";
    case Reason::kOutsideImage: return "its address lies in no section of the firmware";
    case Reason::kReadOnly: return "read-only (in flash): it never changes";
    case Reason::kBitField: return "a bit-field: not a whole 16-bit word";
    case Reason::kTooLarge:
      if (v.size == 4 && v.lowHalf != v.highHalf)
        return "32 bits: plot its low half at " + Hex(v.lowHalf) + " or its high half at " + Hex(v.highHalf);
      return std::to_string(v.size * 8) + " bits: wider than the 16 bits a channel carries";
    case Reason::kFloat: return "floating point: its bits are no 16-bit integer";
    case Reason::kNotListed:
      return "elements past the first " + std::to_string(kMaxArrayElements) + " are not listed: type the address";
    case Reason::kNoType: return "no type or size in the debug information";
    case Reason::kByte: return "8-bit: a channel reads 16 bits, so the neighbouring byte would be plotted with it";
    case Reason::kOddAddress:
      return "at an odd address: a channel's 16-bit read there is unaligned (it faults an ARMv6-M core)";
  }
  return {};
}

PlotAs HowPlotted(const Variable& v) {
  if (v.Plottable()) return PlotAs::kWhole;
  // The halves are known only for a 32-bit integer (they differ by the two bytes between them).
  if (v.reason == Reason::kTooLarge && v.size == 4 && v.lowHalf != v.highHalf) return PlotAs::kLowHalf;
  return PlotAs::kNot;
}

std::uint64_t PlotAddress(const Variable& v) { return HowPlotted(v) == PlotAs::kLowHalf ? v.lowHalf : v.address; }

bool Choosable(const Variable& v) { return HowPlotted(v) != PlotAs::kNot && PlotAddress(v) <= 0xFFFFFFFFu; }

void SortForPicking(std::vector<Variable>& variables) {
  std::stable_sort(variables.begin(), variables.end(), [](const Variable& a, const Variable& b) {
    if (a.Plottable() != b.Plottable()) return a.Plottable();
    return NaturalLess(a.name, b.name);
  });
}

const Variable* FindVariable(const SymbolTable& table, const std::string& name) {
  for (const Variable& v : table.variables)
    if (v.name == name) return &v;
  return nullptr;
}

}  // namespace symbols
