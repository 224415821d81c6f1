#pragma once
// One loaded firmware image: its variables in picking order and their filter. Shared, never
// changed once made: a reload makes a new one. The window's firmware names hold it, the picker
// reads it.
#include <memory>
#include <string>

#include "symbols/SymbolFilter.h"
#include "symbols/SymbolIndex.h"

struct SymbolCatalogue {
  std::string path;
  symbols::SymbolTable table;
  symbols::SymbolFilter filter;
};
std::shared_ptr<const SymbolCatalogue> MakeCatalogue(std::string path, symbols::SymbolTable table);
