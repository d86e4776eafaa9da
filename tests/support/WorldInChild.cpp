#include "support/WorldInChild.hpp"

#include <unistd.h>

#include <cstdlib>

#include "world/World2D.hpp"
#include "world/World3D.hpp"

namespace testing_support {

namespace {

// Holds the child's world to the end of the process, where the run leaves its worlds too.
World3D* childWorld = nullptr;

}  // namespace

Captured buildWorldInChild(const std::string& dir, WorldClass worldClass, const std::string& path,
                           const char* mapName, const char* outName,
                           const std::function<void(World3D&)>& then) {
    return runInChild([&] {
        if (chdir(dir.c_str()) != 0) std::_Exit(127);
        if (worldClass == WorldClass::World2D)
            childWorld = new World2D(path.c_str(), mapName, outName);
        else
            childWorld = new World3D(path.c_str(), mapName, outName);
        if (then) then(*childWorld);
    });
}

}  // namespace testing_support
