#pragma once

#include <cstddef>

#include "input/CellRecipes.hpp"
#include "input/MatFile.hpp"

// How messages name an element: the cell of a map by its linear index from 0, or a material of a
// compact map's list by its position from 1.
enum class ElementNaming { cells, materials };

// Turns the elements of an object map (a cell array of n structures, n at most INT32_MAX), or of
// a compact map's list of materials, into cell recipes, in linear index order: the map's equal
// elements share one recipe (CellRecipes::takeNumbers names each element's), a list's materials
// are recipes 0 .. n - 1. Each element's "type" names its class and the class reads its own
// fields. The first element that cannot become
// a sound cell ends the run with a message naming it and the variable (mapName).
CellRecipes readCellElements(const MatVariable& map, const char* mapName, std::size_t n,
                             ElementNaming naming = ElementNaming::cells);
