#pragma once

#include <cstddef>

#include "input/CellRecipes.hpp"
#include "input/MatFile.hpp"

// Turns the elements of an object map (a cell array of n structures, n at most INT32_MAX) into
// cell recipes, in linear index order. Each element's "type" names its class and the class reads
// its own fields. The first element that cannot become a sound cell ends the run with a message
// naming it by its linear index and the map's name.
CellRecipes readCellElements(const MatVariable& map, const char* mapName, std::size_t n);
