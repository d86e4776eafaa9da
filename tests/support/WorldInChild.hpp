#pragma once

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/RunCaptured.hpp"
#include "world/World2D.hpp"
#include "world/World3D.hpp"

namespace testing_support {

enum class WorldClass { World3D, World2D };

// Builds one world from a MAT-file in a forked child whose working directory is dir, so that the
// run's fatal paths can be watched: what it printed and how it ended. outName may be null. After
// the construction the child runs then, if given, on the world. As in a run, the world lives until
// the child ends. Defined here, in the header: tavrel_test_support does not link tavrel_core, so
// that the reader's tests can link it when the reader is built on its own.
inline Captured buildWorldInChild(const std::string& dir, WorldClass worldClass,
                                  const std::string& path, const char* mapName, const char* outName,
                                  const std::function<void(World3D&)>& then = {}) {
    return runInChild([&] {
        // Held to the end of the process, where the run leaves its worlds too.
        static World3D* childWorld = nullptr;
        if (chdir(dir.c_str()) != 0) std::_Exit(127);
        if (worldClass == WorldClass::World2D)
            childWorld = new World2D(path.c_str(), mapName, outName);
        else
            childWorld = new World3D(path.c_str(), mapName, outName);
        if (then) then(*childWorld);
    });
}

}  // namespace testing_support
