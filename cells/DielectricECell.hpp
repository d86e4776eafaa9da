#pragma once

#include "cells/Cell.hpp"
#include "cells/CellSweep.hpp"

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

    double eCoef;  // gDelT / (EPS0 * epsr)
    double hCoef;  // gDelT / MU0

    explicit DielectricECell(double epsr);

    void addJx(double value) override;
    void addJy(double value) override;
    void addJz(double value) override;
    void addMx(double value) override;
    void addMy(double value) override;
    void addMz(double value) override;
    void updateE() override;
    void updateH() override;
};

// Its grouped sweep is compiled once, in DielectricECell.cpp, where the updates can be inlined.
extern template struct CellSweep<DielectricECell>;
