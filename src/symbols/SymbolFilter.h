#pragma once
// Type-to-filter over a symbol list: case-insensitive substring match on the full names, in the
// list's own order. The lower-cased names are made once, so a keystroke is one pass of find().
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "symbols/SymbolIndex.h"

namespace symbols {

class SymbolFilter {
 public:
  SymbolFilter() = default;
  explicit SymbolFilter(const std::vector<Variable>& variables);

  // Indices into the list given at construction, of the names containing every word of the
  // query (words separated by spaces), in order. An empty query matches all.
  std::vector<std::uint32_t> Match(std::string_view query) const;
  // The same, written into `out` (cleared first) so that its memory is reused.
  void Match(std::string_view query, std::vector<std::uint32_t>& out) const;

 private:
  std::vector<std::string> lowered_;
};

}  // namespace symbols
