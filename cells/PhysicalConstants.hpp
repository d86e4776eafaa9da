#pragma once

// Vacuum permittivity (F/m) and permeability (H/m). Formulas that need twice the permittivity
// form it as 2.0 * EPS0 at run time, so that every coefficient is computed the same way.
inline constexpr double EPS0 = 8.854187817e-12;
inline constexpr double MU0 = 1.2566370614e-6;
