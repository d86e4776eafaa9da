/*
 * Defines the shared steps; while still zero, curl quotients are not finite.
 */
#include "cells/GridSteps.hpp"

double gDelX = 0.0;
double gDelY = 0.0;
double gDelZ = 0.0;
double gDelT = 0.0;
