// The TF/SF members of the world classes: storing the box, and the corrections before each sweep.
#include "common/Fatal.hpp"
#include "coupling/CorrectionTable.hpp"
#include "world/World2D.hpp"

void World3D::setSourceRegion(World3D* source, std::int32_t x0, std::int32_t x1, std::int32_t y0,
                              std::int32_t y1, std::int32_t z0, std::int32_t z1, std::int32_t dx,
                              std::int32_t dy, std::int32_t dz) {
    sourceWorld = source;
    tfX0 = x0;
    tfX1 = x1;
    tfY0 = y0;
    tfY1 = y1;
    tfZ0 = z0;
    tfZ1 = z1;
    offX = dx;
    offY = dy;
    offZ = dz;
}

// The y bounds and offset stay as they are: a plane world never reads them.
void World2D::setSourceRegion(World3D* source, std::int32_t x0, std::int32_t x1, std::int32_t z0,
                              std::int32_t z1, std::int32_t dx, std::int32_t dz) {
    sourceWorld = source;
    tfX0 = x0;
    tfX1 = x1;
    tfZ0 = z0;
    tfZ1 = z1;
    offX = dx;
    offZ = dz;
}

namespace {

const World3D& sourceOf(const World3D& w) {
    if (!w.sourceWorld) fatal("sourceTF called with no pointer to source. Exiting...");
    return *w.sourceWorld;
}

}  // namespace

// Reads the source world's E (H half) or H (E half) on and next to the box; writes the receiving
// cells only through their injection calls.
void World3D::sourceTFE(bool sourceTE) {
    tfsf::applyRows(tfsf::volumeRows(tfsf::Half::E, sourceTE), *this, sourceOf(*this));
}

void World3D::sourceTFH(bool sourceTE) {
    tfsf::applyRows(tfsf::volumeRows(tfsf::Half::H, sourceTE), *this, sourceOf(*this));
}

void World2D::sourceTFE() {
    tfsf::applyRows(tfsf::planeRows(tfsf::Half::E, TE), *this, sourceOf(*this));
}

void World2D::sourceTFH() {
    tfsf::applyRows(tfsf::planeRows(tfsf::Half::H, TE), *this, sourceOf(*this));
}
