#pragma once

#include <cstdint>

class World3D;

// What a receiving world keeps of its TF/SF boundary: the world that feeds it, the box in that
// world's cell indices and the offsets from those indices to the receiving world's own.
// Held by every World3D; the corrections that read it are in coupling/tfsf/.
namespace tfsf {

struct Box {
    std::int32_t tfX0 = 0, tfX1 = 0, tfY0 = 0, tfY1 = 0, tfZ0 = 0, tfZ1 = 0;  // source indices
    std::int32_t offX = 0, offY = 0, offZ = 0;  // own index = source index + offset
};

struct Region {
    World3D* sourceWorld = nullptr;  // not owned; none until the worlds are aligned
    Box box;
};

}  // namespace tfsf
