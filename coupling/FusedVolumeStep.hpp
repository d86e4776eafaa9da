#pragma once

#include <cstdint>
#include <vector>

#include "world/World3D.hpp"

// The second half of a volume world's time step in one pass over its cells: its updateE, the
// TF/SF corrections sourceTFH and its updateH, with the same results, bit for bit, as the three
// calls one after the other, but each cell is brought from memory once per step instead of twice.
//
// Why the order may change: a cell's E update reads the old H of its own cell and of its back
// neighbours (x-1, y-1, z-1), its H update the new E of its own cell and of its front neighbours,
// and each brick writes only the cell it is linked to. So the H of the row of cells (y, z) may be
// corrected and advanced once the E of rows (y, z), (y+1, z) and (y, z+1) is final (cells and
// bricks), and it must be advanced after the E of those same rows, which read its old H. The
// pass walks blocks of rows [a, b) upwards in z, advancing E of rows [a, b) in plane z and then H of
// rows [a-1, b-1) in plane z-1: row b-1 waits for the next block, whose first E row b reads its old
// H. A block of rows in two planes stays in the core's cache between its E and its H update.
// The bricks' actions all write 0.0, so their order among themselves does not matter; a brick's
// E-half action on H and its H-half action on E repeat what its other half has already zeroed,
// as nothing else writes those components in between. Corrections that reach the same cell keep
// their order.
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

    // Rows of cells per block: as many as make up about cellsPerBlock cells, at least one.
    std::size_t cellsPerBlock = 2048;

private:
    struct RowSpan {
        std::int32_t z, y0, y1;  // rows [y0, y1) of plane z
    };
    template <bool E>
    void applyBricks(RowSpan rows) const;
    // E of the rows, then their bricks' E action.
    void advanceE(RowSpan rows) const;
    // The corrections of the rows, their H, then, withBricks, their bricks' H action.
    void advanceH(RowSpan rows, bool withBricks) const;
    // The slab of planes [z0, z1), its lowest plane's E already advanced.
    void advanceSlab(std::int32_t z0, std::int32_t z1) const;

    World3D& world_;
    bool sourceTE_;
    bool usable_ = true;
    // The bricks grouped by the row of the cell they act on, rows in index order (z, then y), in
    // list order within a row: those of row r are bricks_[rowStart_[r] .. rowStart_[r + 1]).
    std::vector<Cell*> bricks_;
    std::vector<std::size_t> rowStart_;
};
