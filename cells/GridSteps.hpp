#pragma once

// The process-wide grid steps (metres) and time step (seconds). Every world's parameter read
// overwrites all four before it makes its cells; cell constructors read gDelT, cell updates read
// gDelX, gDelY, gDelZ (and the Lorentz E update gDelT), and a world's check compares its own steps
// against them.
extern double gDelX;
extern double gDelY;
extern double gDelZ;
extern double gDelT;
