#pragma once

#include "world/World3D.hpp"

// A world one cell thick in y: a two-dimensional problem in the x-z plane, in TE (Ey, Hx, Hz) or
// TM (Hy, Ex, Ez) polarisation.
class World2D : public World3D {
public:
    bool TE = false;

    // The World3D construction, then the one-cell-thick check and the "TE" flag.
    World2D(const char* path, const char* mapName, const char* outName,
            OutputFileMode mode = OutputFileMode::create);
    // A world with every field zero and no cells, for building without a MAT-file.
    World2D() = default;

    ~World2D() override;
    void addBoundaryBricks() override;
    void addPeriodicBoundaryBricks();

    // Adds source[timeStep] to Ey (TE) or Hy (TM) of every cell of the row z = NZ - nPMLz - 2.
    void addSourceTE();
    void addSourceTM();

    void setSourceRegion(World3D* source, std::int32_t tfX0, std::int32_t tfX1, std::int32_t tfZ0,
                         std::int32_t tfZ1, std::int32_t offX, std::int32_t offZ);
    // TF/SF corrections along the rectangle's four edges, in this world's own polarisation.
    void sourceTFE();
    void sourceTFH();
};
