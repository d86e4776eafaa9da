// The plan's state beyond the six fields, in the layout each class's objects save and load it;
// each class's array form holds its own.
#include "engine/ArrayPlan.hpp"

int ArrayPlan::statePoles(MaterialIndex kind, std::uint32_t slot) const {
    return withMaterial(kind, [&]<class T>() { return formOf<T>().statePoles(slot); });
}

void ArrayPlan::saveState(MaterialIndex kind, std::uint32_t slot, double* cell,
                          double* poles) const {
    withMaterial(kind, [&]<class T>() { formOf<T>().saveState(slot, cell, poles); });
}

void ArrayPlan::loadState(MaterialIndex kind, std::uint32_t slot, const double* cell,
                          const double* poles) {
    withMaterial(kind, [&]<class T>() { formOf<T>().loadState(slot, cell, poles); });
}
