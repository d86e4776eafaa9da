// Validation of a closed world before the run: grid steps, every cell's links, every brick.
#include <algorithm>

#include "common/Fatal.hpp"
#include "world/World3D.hpp"

void World3D::checkObjects() {
    // The held planes' cells that are made, and the bricks made: a ghost plane's cells are another
    // rank's or chunk's to check (their outer links stay open here). A world whose cells are made
    // in chunks has none made yet when the driver calls this: each chunk is checked as it is made
    // (buildInChunks), in the same order.
    const std::int64_t perLayer = std::int64_t{NX} * NY;
    const std::int32_t z0 = std::max(heldPlanes.z0, madePlanes.z0);
    const std::int32_t z1 = std::max(z0, std::min(heldPlanes.z1, madePlanes.z1));
    const auto first = static_cast<std::int32_t>(perLayer * z0);
    const auto end = static_cast<std::int32_t>(perLayer * z1);
    for (std::int32_t i = first; i < end; ++i) {
        // != is also true when either side is NaN, which counts as a mismatch.
        if (delX != gDelX || delY != gDelY || delZ != gDelZ || delT != gDelT)
            fatal("Objects with wrong parameters exist. Exiting...");
        const auto inLayer = static_cast<std::int32_t>(i % perLayer);
        cellAtIndex(static_cast<std::size_t>(i))
            ->checkNeighbours(inLayer % NX, inLayer / NX, static_cast<std::int32_t>(i / perLayer));
    }
    for (std::int32_t b = 0; b < numBricks; ++b) {
        Cell* brick = bricks[static_cast<std::size_t>(b)];
        if (brick != nullptr) brick->checkBrick(b);
    }
}
