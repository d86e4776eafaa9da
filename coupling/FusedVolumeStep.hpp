#pragma once

#include <cstdint>
#include <vector>

#include "world/World3D.hpp"

// The second half of a volume world's time step in one pass over its z planes: its updateE, the
// TF/SF corrections sourceTFH and its updateH, with the same results, bit for bit, as the three
// calls one after the other, but each plane's cells are brought from memory once per step
// instead of twice.
//
// Why the order may change: a cell's E update reads the H of its own plane and of the plane below,
// its H update the E of its own plane and of the plane above, and each brick writes only the cell
// it is linked to. So plane z's H may be corrected and advanced once the E of planes z and z+1 is
// final (cells and bricks), and it must be advanced after the E of plane z+1, which reads the old
// H of plane z. The bricks' actions all write 0.0, so their order among themselves does not
// matter; a brick's E-half action on H and its H-half action on E repeat what its other half has
// already zeroed, as nothing else writes those components in between. Corrections that reach the
// same cell keep their order.
//
// Usable only on a world closed by addBoundaryBricks whose TF/SF box sits on cells that take
// injected currents; usable() says whether the world qualifies.
class FusedVolumeStep {
public:
    FusedVolumeStep(World3D& world, bool sourceTE);

    // True when every brick is linked to one grid cell and every cell that sourceTFH reaches is a
    // dielectric or Lorentz cell; otherwise the world must be stepped by the plain calls.
    bool usable() const { return usable_; }

    // updateE, sourceTFH(sourceTE), updateH of the world.
    void advance();

private:
    template <bool E>
    void applyBricks(std::int32_t z) const;
    // E of plane z, then its bricks' E action.
    void advancePlaneE(std::int32_t z) const;
    // The corrections of plane z, its H, then, withBricks, its bricks' H action.
    void advancePlaneH(std::int32_t z, bool withBricks) const;
    std::size_t planeCells() const;

    World3D& world_;
    bool sourceTE_;
    bool usable_ = true;
    std::vector<std::vector<Cell*>> bricksOfPlane_;  // in list order within each plane
};
