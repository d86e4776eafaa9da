// Placeholders for boundary closure and grid coupling, so that everything else links while they
// are being written. Each ends the run; this file goes away when they land.
#include "cells/Fatal.hpp"
#include "coupling/AlignWorlds.hpp"

void World3D::setSourceRegion(World3D*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t) {
    fatal("not built yet\n");
}
void World2D::setSourceRegion(World3D*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t, std::int32_t) {
    fatal("not built yet\n");
}
void World3D::sourceTFE(bool) { fatal("not built yet\n"); }
void World3D::sourceTFH(bool) { fatal("not built yet\n"); }
void World2D::sourceTFE() { fatal("not built yet\n"); }
void World2D::sourceTFH() { fatal("not built yet\n"); }
void alignWorlds(World2D&, World2D&, World3D&) { fatal("not built yet\n"); }
