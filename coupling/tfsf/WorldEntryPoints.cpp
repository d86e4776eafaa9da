// The world classes' TF/SF entry points: storing the box, and the corrections before each sweep.
#include "common/Fatal.hpp"
#include "coupling/tfsf/Rows.hpp"
#include "world/World2D.hpp"

void World3D::setSourceRegion(World3D* source, std::int32_t x0, std::int32_t x1, std::int32_t y0,
                              std::int32_t y1, std::int32_t z0, std::int32_t z1, std::int32_t dx,
                              std::int32_t dy, std::int32_t dz) {
    sourceRegion = {source, {x0, x1, y0, y1, z0, z1, dx, dy, dz}};
}

// The y bounds and offset stay as they are: a plane world never reads them.
void World2D::setSourceRegion(World3D* source, std::int32_t x0, std::int32_t x1, std::int32_t z0,
                              std::int32_t z1, std::int32_t dx, std::int32_t dz) {
    tfsf::Box& b = sourceRegion.box;
    sourceRegion.sourceWorld = source;
    b.tfX0 = x0;
    b.tfX1 = x1;
    b.tfZ0 = z0;
    b.tfZ1 = z1;
    b.offX = dx;
    b.offZ = dz;
}

namespace {

const World3D& sourceOf(const World3D& w) {
    if (!w.sourceRegion.sourceWorld) fatal("sourceTF called with no pointer to source. Exiting...");
    return *w.sourceRegion.sourceWorld;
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
