#pragma once

#include "input/MatFile.hpp"

// Ends the run unless the variable holds real numbers (of any numeric class), naming the variable
// and what it holds instead.
void requireRealVariable(MatArrayView variable, const char* name);
