// Placeholders for the MAT-file reading of a world, so that everything else links while it is
// being written. Each ends the run; this file goes away when the readers land.
#include "cells/Fatal.hpp"
#include "world/World2D.hpp"

World3D::World3D(const char*, const char*, const char*) { fatal("not built yet\n"); }
void World3D::readParameters(const char*, const char*) { fatal("not built yet\n"); }
void World3D::readScalar(MatFile&, const char*, double&) { fatal("not built yet\n"); }
void World3D::readSource(MatFile&, const char*) { fatal("not built yet\n"); }
void World3D::readObjectMap(MatFile&, const char*) { fatal("not built yet\n"); }
void World3D::readOutputIndices(const char*, const char*) { fatal("not built yet\n"); }
void World3D::countPMLs() { fatal("not built yet\n"); }
void World3D::writeOutput() { fatal("not built yet\n"); }
void World3D::finishOutput() { fatal("not built yet\n"); }
World2D::World2D(const char*, const char*, const char*) { fatal("not built yet\n"); }
void World2D::addSourceTE() { fatal("not built yet\n"); }
void World2D::addSourceTM() { fatal("not built yet\n"); }
