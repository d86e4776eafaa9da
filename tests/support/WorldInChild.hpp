#pragma once

#include <functional>
#include <string>

#include "support/RunCaptured.hpp"

class World3D;

namespace testing_support {

enum class WorldClass { World3D, World2D };

// Builds one world from a MAT-file in a forked child whose working directory is dir, so that the
// run's fatal paths can be watched: what it printed and how it ended. outName may be null. After
// the construction the child runs then, if given, on the world. As in a run, the world lives until
// the child ends.
Captured buildWorldInChild(const std::string& dir, WorldClass worldClass, const std::string& path,
                           const char* mapName, const char* outName,
                           const std::function<void(World3D&)>& then = {});

}  // namespace testing_support
