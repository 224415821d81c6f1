/*
 * Tests the lower-cased words of a query against names lower-cased at construction. Results are
 * positions, so they hold only while the caller's list keeps its order.
 */
#include "symbols/SymbolFilter.h"

#include <cctype>

namespace symbols {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for a negative char, hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

SymbolFilter::SymbolFilter(const std::vector<Variable>& variables) {
  lowered_.reserve(variables.size());
  for (const Variable& v : variables) lowered_.push_back(Lower(v.name));
}

std::vector<std::uint32_t> SymbolFilter::Match(std::string_view query) const {
  std::vector<std::uint32_t> out;
  Match(query, out);
  return out;
}

void SymbolFilter::Match(std::string_view query, std::vector<std::uint32_t>& out) const {
  out.clear();
  std::vector<std::string> words;
  const std::string q = Lower(query);
  for (std::size_t i = 0; i < q.size();) {
    // After the last word find gives npos, which min cuts to the end; doubled spaces give an empty
    // stretch, skipped below.
    const std::size_t end = std::min(q.find(' ', i), q.size());
    if (end > i) words.push_back(q.substr(i, end - i));
    i = end + 1;
  }
  for (std::uint32_t i = 0; i < lowered_.size(); ++i) {
    bool all = true;
    for (const std::string& w : words)
      if (lowered_[i].find(w) == std::string::npos) {
        all = false;
        break;
      }
    if (all) out.push_back(i);
  }
}

}  // namespace symbols
