// libFuzzer target for the whole input path: a MAT-file as the program reads it, as far as the
// three worlds built, closed, checked and aligned, with each world's probe list read, and the
// snapshot and spectra requests checked against them. The program's fatal paths throw back here
// instead of ending the process, so one process tries millions of files.
//
// Checkpoint files given to --resume belong in a second target beside this one, whose input is
// the checkpoint and whose case is one of the seeds, fixed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/Fatal.hpp"
#include "coupling/AlignWorlds.hpp"
#include "input/MatOpening.hpp"
#include "snapshots/SnapshotRequest.hpp"
#include "spectra/SpectraRequest.hpp"
#include "world/World2D.hpp"
#include "world/World3D.hpp"

namespace {

struct FatalExit {};

[[noreturn]] void throwFatal() { throw FatalExit{}; }

std::string gPath;

// Reads the world's probe list the way its constructor does when it has an output file.
void readProbes(World3D& world, const char* mapName) {
    world.outFile = std::fopen("/dev/null", "wb+");
    try {
        world.readOutputIndices(gPath.c_str(), (std::string(mapName) + "_outputIndices").c_str());
    } catch (const FatalExit&) {
    }
    if (world.outFile) std::fclose(world.outFile);
    world.outFile = nullptr;
}

void buildWorlds() {
    World2D layer(gPath.c_str(), "objectMap2DLayer", nullptr);
    readProbes(layer, "objectMap2DLayer");
    layer.addPeriodicBoundaryBricks();
    layer.checkObjects();
    World2D wire(gPath.c_str(), "objectMap2DWire", nullptr);
    readProbes(wire, "objectMap2DWire");
    wire.addBoundaryBricks();
    wire.checkObjects();
    World3D antenna(gPath.c_str(), "objectMap3D", nullptr);
    readProbes(antenna, "objectMap3D");
    antenna.addBoundaryBricks();
    antenna.checkObjects();
    alignWorlds(layer, wire, antenna);
    readSnapshotRequest(gPath.c_str(), SnapshotWorlds{{&layer, &wire, &antenna}});
    readSpectraRequest(gPath.c_str(), SnapshotWorlds{{&layer, &wire, &antenna}});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setFatalHandler(throwFatal);
    // The program's messages would drown the fuzzer's own; they go nowhere.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    gPath = "/dev/shm/tavrel-fuzz-" + std::to_string(getpid()) + ".mat";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // v7.3 files are read by HDF5 in forked child processes: a fork and the library's start for
    // each of the case's openings, whose coverage the fuzzer never sees and whose sanitizer
    // reports it would take for its own findings. The reader's damaged-file tests cover them.
    // Bytes 126-127 hold the endian mark, 124-125 the version.
    if (size >= 128 && data[124] == 0x00 && data[125] == 0x02) return 0;
    if (size >= 128 && data[124] == 0x02 && data[125] == 0x00) return 0;
    std::FILE* file = std::fopen(gPath.c_str(), "wb");
    if (!file) std::abort();
    if (size && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    // Each input is a new case under the same name, not the last one changed.
    forgetOpenedFiles();
    try {
        buildWorlds();
    } catch (const FatalExit&) {
    }
    return 0;
}
