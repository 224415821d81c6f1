/*
 * Sorts a loaded table before building its filter, since the filter's indices refer to the sorted
 * list.
 */
#include "symbols/SymbolCatalogue.h"

#include <utility>

std::shared_ptr<const SymbolCatalogue> MakeCatalogue(std::string path, symbols::SymbolTable table) {
  auto c = std::make_shared<SymbolCatalogue>();
  c->path = std::move(path);
  c->table = std::move(table);
  symbols::SortForPicking(c->table.variables);
  c->filter = symbols::SymbolFilter(c->table.variables);
  return c;
}
