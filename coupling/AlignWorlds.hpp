#pragma once

#include "world/World2D.hpp"
#include "world/World3D.hpp"

// Centres the antenna's interior in the wire's and the layer's interiors along x and z and gives
// the wire (fed by the layer) and the antenna (fed by the wire) their TF/SF boxes and offsets.
// Ends the run when the worlds cannot be centred or a box would reach outside a grid.
void alignWorlds(World2D& layer, World2D& wire, World3D& antenna);
