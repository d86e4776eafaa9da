// Centring the nested worlds on one another and giving the wire and the antenna their TF/SF boxes.
#include "coupling/AlignWorlds.hpp"

#include <cinttypes>
#include <cstdint>

#include "common/Fatal.hpp"
#include "coupling/tfsf/Rows.hpp"

namespace {

// Ends the run unless every cell that rows address for box lies inside its grid. The message names
// the world whose box it is, the grid that lacks the cell, the axis and the cell index.
void requireInside(std::span<const tfsf::Row> rows, const tfsf::Box& box, const char* boxWorld,
                   const World3D& receiver, const char* sourceName, const World3D& source) {
    const tfsf::Reach reach = tfsf::reachOf(rows, box);
    const char* const axisNames[3] = {"x", "y", "z"};
    auto check = [&](const tfsf::Extent& e, int axis, const char* gridName, std::int32_t size) {
        if (!e.any || (e.lo >= 0 && e.hi <= size - 1)) return;
        fatal("TF/SF box of the %s world needs %s cell %s = %" PRId64
              ", outside that world's cells %s = 0 .. %d. Exiting...\n",
              boxWorld, gridName, axisNames[axis], e.lo < 0 ? e.lo : e.hi, axisNames[axis],
              size - 1);
    };
    check(reach.srcX, 0, sourceName, source.NX);
    check(reach.srcZ, 2, sourceName, source.NZ);
    check(reach.recv[0], 0, boxWorld, receiver.NX);
    check(reach.recv[1], 1, boxWorld, receiver.NY);
    check(reach.recv[2], 2, boxWorld, receiver.NZ);
}

// Both half steps' rows of one mode, as the run calls them.
template <class Rows>
void requireBothHalvesInside(Rows rowsOf, bool te, const tfsf::Box& box, const char* boxWorld,
                             const World3D& receiver, const char* sourceName,
                             const World3D& source) {
    for (const tfsf::Half half : {tfsf::Half::E, tfsf::Half::H})
        requireInside(rowsOf(half, te), box, boxWorld, receiver, sourceName, source);
}

}  // namespace

void alignWorlds(World2D& layer, World2D& wire, World3D& antenna) {
    const std::int32_t ixLayer = layer.NX - 2 * layer.nPMLx, izLayer = layer.NZ - 2 * layer.nPMLz;
    const std::int32_t ixWire = wire.NX - 2 * wire.nPMLx, izWire = wire.NZ - 2 * wire.nPMLz;
    const std::int32_t ixAntenna = antenna.NX - 2 * antenna.nPMLx;
    const std::int32_t iyAntenna = antenna.NY - 2 * antenna.nPMLy;
    const std::int32_t izAntenna = antenna.NZ - 2 * antenna.nPMLz;

    // Only x is tested: along z an odd difference leaves one more cell above than below.
    if ((ixWire - ixAntenna) % 2 != 0 || (ixLayer - ixWire) % 2 != 0)
        fatal("Broken symmetry. Size difference is not zero modulo 2. Exiting...");

    // The antenna's interior (its footprint) in the wire's interior and in the layer's.
    const std::int32_t ax0 = wire.nPMLx + (ixWire - ixAntenna) / 2, ax1 = ax0 + ixAntenna - 1;
    const std::int32_t az0 = wire.nPMLz + (izWire - izAntenna) / 2, az1 = az0 + izAntenna - 1;
    const std::int32_t lx0 = layer.nPMLx + (ixLayer - ixAntenna) / 2, lx1 = lx0 + ixAntenna - 1;
    const std::int32_t lz0 = layer.nPMLz + (izLayer - izAntenna) / 2, lz1 = lz0 + izAntenna - 1;

    // The wire's box lies two cells outside the footprint; the antenna's one cell inside its
    // interior. y of the wire's box is never read.
    const tfsf::Box wireBox{lx0 - 2, lx1 + 3, 0, 0, lz0 - 2, lz1 + 3, ax0 - lx0, 0, az0 - lz0};
    const tfsf::Box antennaBox{ax0 + 1,
                               ax1,
                               antenna.nPMLy + 1,
                               antenna.nPMLy + iyAntenna - 1,
                               az0 + 1,
                               az1,
                               antenna.nPMLx - ax0,
                               0,
                               antenna.nPMLz - az0};

    // The injections address cells from each box's low face to its high face in both worlds; a
    // set of worlds too small for that is refused here, before any cell is read. The wire's mode
    // is its own flag, and the run hands the same flag to the antenna.
    requireBothHalvesInside(tfsf::planeRows, wire.TE, wireBox, "wire", wire, "layer", layer);
    requireBothHalvesInside(tfsf::volumeRows, wire.TE, antennaBox, "antenna", antenna, "wire",
                            wire);

    wire.setSourceRegion(&layer, wireBox.tfX0, wireBox.tfX1, wireBox.tfZ0, wireBox.tfZ1,
                         wireBox.offX, wireBox.offZ);
    antenna.setSourceRegion(&wire, antennaBox.tfX0, antennaBox.tfX1, antennaBox.tfY0,
                            antennaBox.tfY1, antennaBox.tfZ0, antennaBox.tfZ1, antennaBox.offX,
                            antennaBox.offY, antennaBox.offZ);
}
