#pragma once

#include <cstddef>

#include "support/MatFixture.hpp"

namespace hardening {

// The smallest worlds that align (8 x 1 x 8 around 2 x 2 x 2), with a cell of each class that
// the map reads, off the centre lines and outside the TF/SF boxes, and probes in every world: one
// in the layer, two in the wire, one in the antenna. The antenna's cells all lie on its box, so
// it has no PML cell: a PML cell takes no injection.
testing_support::FixtureCase smallRun(double te = 1.0, std::size_t samples = 4);

}  // namespace hardening
