#pragma once

#include <new>

#include "common/Fatal.hpp"
#include "world/WorldRoles.hpp"

// Runs build, one stage of making the named world (reading it, closing it with bricks, checking
// it), and returns what it returns. Running out of memory there ends the run with one message
// naming the world, instead of an uncaught exception. The allocations that grow with the map's
// size report that size themselves (World3D::readObjectMap); this catches the rest.
template <class Build>
auto buildingWorld(const WorldRole& world, Build build) -> decltype(build()) {
    try {
        return build();
    } catch (const std::bad_alloc&) {
        fatal("Not enough memory to build the %s world from %s. Exiting...\n", world.role,
              world.mapName);
    }
}
