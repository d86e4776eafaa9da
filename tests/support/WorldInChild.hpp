#pragma once

#include <string>

#include "support/RunCaptured.hpp"

namespace testing_support {

enum class WorldClass { World3D, World2D };

// Builds one world from a MAT-file in a forked child whose working directory is dir, so that the
// run's fatal paths can be watched: what it printed and how it ended. outName may be null.
Captured buildWorldInChild(const std::string& dir, WorldClass worldClass, const std::string& path,
                           const char* mapName, const char* outName);

}  // namespace testing_support
