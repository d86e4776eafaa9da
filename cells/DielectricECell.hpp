#pragma once

#include <array>

#include "cells/Cell.hpp"
#include "cells/CellSweep.hpp"

class DielectricArrays;  // cells/DielectricArrays.hpp

// A lossless, non-magnetic dielectric of relative permittivity epsr (vacuum for 1), advanced by
// the plain Yee update. Takes all six TF/SF injections.
//
// Aligned to a cache line: E and H then share the first of the cell's two lines with the vtable
// pointer and one link, and the second line (links and coefficients) is never written, so a sweep
// writes back one line per cell instead of two.
class alignas(64) DielectricECell final : public Cell {
public:
    static constexpr const char* typeName = "DielectricECell";
    static constexpr bool takesInjectedCurrents = true;
    // Its form in the array engine.
    using ArrayForm = DielectricArrays;

    double eCoef;  // gDelT / (EPS0 * epsr)
    double hCoef;  // gDelT / MU0

    explicit DielectricECell(double epsr);

    // What a checkpoint keeps of the cell beyond its six fields: nothing; its coefficients come
    // from the map again.
    static constexpr std::array<const char*, 0> stateNames{};
    static constexpr std::array<const char*, 0> poleStateNames{};
    int statePoles() const { return 0; }
    void saveState(double*, double*) const {}
    void loadState(const double*, const double*) {}

    void addJx(double value) override;
    void addJy(double value) override;
    void addJz(double value) override;
    void addMx(double value) override;
    void addMy(double value) override;
    void addMz(double value) override;
    void updateE() override;
    void updateH() override;
};

// The class's arithmetic, written once: the object's updates and injections and the array engine's
// kernels both call these.
namespace dielectric {
// E (or H) from the curl term and the coefficient eCoef (or hCoef).
inline void advance(double& Fx, double& Fy, double& Fz, const Curl& curl, double coef) {
    Fx = curl.x * coef + Fx;
    Fy = curl.y * coef + Fy;
    Fz = curl.z * coef + Fz;
}
// An injected current J (or M) on one component.
inline void inject(double& F, double value, double coef) { F = F - value * coef; }
}  // namespace dielectric

// Its grouped sweep is compiled once, in DielectricECell.cpp, where the updates can be inlined.
extern template struct CellSweep<DielectricECell>;
