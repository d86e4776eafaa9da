#include "support/WorldInChild.hpp"

#include <unistd.h>

#include <cstdlib>

#include "world/World2D.hpp"
#include "world/World3D.hpp"

namespace testing_support {

Captured buildWorldInChild(const std::string& dir, WorldClass worldClass, const std::string& path,
                           const char* mapName, const char* outName) {
    return runInChild([&] {
        if (chdir(dir.c_str()) != 0) std::_Exit(127);
        if (worldClass == WorldClass::World2D)
            new World2D(path.c_str(), mapName, outName);
        else
            new World3D(path.c_str(), mapName, outName);
    });
}

}  // namespace testing_support
