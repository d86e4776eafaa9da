#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cells/MaterialClasses.hpp"

class World3D;
class ArrayPlan;

// The whole state of one plane (z) of a world, packed into doubles, as a checkpoint moves it
// between the process that holds the plane and the file, whichever engine steps the world:
//   the six fields Ex .. Hz, each as NX * NY values, x fastest;
//   then for each material class with state beyond its fields (a class with stateNames or
//   poleStateNames), in the order of the list of classes: its count n of cells in the plane, then
//   per cell in index order: its place x + NX y in the plane, its number of poles p, its
//   stateNames.size() values and its poleStateNames.size() arrays of p values.
// Cell positions and pole counts are small whole numbers, exact as doubles.
using PlaneState = std::vector<double>;

// Whether class kind keeps state beyond its fields, and how many values it keeps per cell and per
// pole.
struct ClassStateShape {
    std::size_t cellValues = 0, poleValues = 0;
    bool any() const { return cellValues + poleValues > 0; }
};
ClassStateShape classStateShape(MaterialIndex kind);
const char* const* classStateNames(MaterialIndex kind);
const char* const* classPoleStateNames(MaterialIndex kind);

// Where a world's state lives while the time loop runs: in its cell objects, or in the array plan
// that steps it. The planes this process holds are the world's or, split among ranks, its slab.
class WorldStateAccess {
public:
    WorldStateAccess(World3D& world, ArrayPlan* plan) : world_(world), plan_(plan) {}
    // Packs plane z, which this process holds, into out.
    void save(std::int32_t z, PlaneState& out) const;
    // Restores plane z from a packed plane; false when it does not fit the world's cells (a
    // position outside the plane, a cell of another class or with other poles, values missing).
    bool load(std::int32_t z, const PlaneState& in);
    bool holds(std::int32_t z) const;

private:
    World3D& world_;
    ArrayPlan* plan_;
};
