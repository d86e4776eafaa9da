// libFuzzer target for a checkpoint given to --resume: the file read as a resumed run reads it,
// into the worlds of a fixed case (TAVREL_FUZZ_CASE, built once). The program's fatal paths throw
// back here. By default the file goes through the child process that the program reads it in, as
// a run does, and a child that crashes (the HDF5 library has faults of its own on damaged files,
// found within a minute) ends as it would in a run, seen by the parent only: what is fuzzed is
// the parent's side. With TAVREL_FUZZ_IN_PROCESS=1 the reader runs in this process, so that the
// fuzzer sees its coverage and its faults, and the library's, which it then reports too.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "checkpoints/Checkpoint.hpp"
#include "checkpoints/CheckpointFile.hpp"
#include "checkpoints/CheckpointSource.hpp"
#include "checkpoints/PlaneState.hpp"
#include "common/Fatal.hpp"
#include "driver/RunWorlds.hpp"

extern "C" void __sanitizer_set_death_callback(void (*callback)());

namespace {

struct FatalExit {};

// In the reading child: a sanitizer report or a fault ends the process, as it would in a run,
// instead of reaching the fuzzer's handlers, which would report it as the fuzzer's own crash.
void quietDeath() { _exit(1); }
void inChild() {
    __sanitizer_set_death_callback(quietDeath);
    for (const int s : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE}) std::signal(s, SIG_DFL);
}

[[noreturn]] void throwFatal() { throw FatalExit{}; }

std::vector<CheckpointWorld> gWorlds;
RunSweeps* gSweeps = nullptr;
bool gInProcess = false;
std::string gPath;  // the file each input is written to

void readThroughChild() {
    CheckpointSource source(gPath, &gWorlds);
    PlaneState plane;
    for (const CheckpointWorld& w : gWorlds) {
        WorldStateAccess access(*w.world, w.plan);
        for (std::int32_t z = 0; z < w.world->NZ; ++z) {
            source.nextPlane(plane);
            if (!access.load(z, plane)) return;
        }
    }
    source.snapshotFrames();
    std::int64_t steps = 0;
    std::vector<double> state;
    source.spectra(steps, state);
}

void readInProcess() {
    try {
        CheckpointReader reader(gPath);
        PlaneState plane;
        for (const CheckpointWorld& w : gWorlds) {
            WorldStateAccess access(*w.world, w.plan);
            reader.beginWorld(w.name, *w.world);
            for (std::int32_t z = 0; z < w.world->NZ; ++z) {
                reader.readPlane(z, plane);
                if (!access.load(z, plane)) return;
            }
            reader.endWorld();
        }
        reader.snapshotFrames();
        std::int64_t steps = 0;
        std::uint64_t values = 0;
        if (reader.beginSpectra(steps, values)) {
            std::vector<double> chunk(std::min(values, kSpectraChunkValues));
            for (std::uint64_t first = 0; first < values; first += chunk.size())
                reader.readSpectra(first, std::min<std::uint64_t>(chunk.size(), values - first),
                                   chunk.data());
        }
    } catch (const CheckpointUnusable&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setFatalHandler(throwFatal);
    const char* casePath = std::getenv("TAVREL_FUZZ_CASE");
    if (casePath == nullptr || casePath[0] != '/') {
        std::fprintf(stderr, "TAVREL_FUZZ_CASE must name the case's MAT-file by its full path\n");
        std::abort();
    }
    gInProcess = std::getenv("TAVREL_FUZZ_IN_PROCESS") != nullptr;
    if (!gInProcess) {
        pthread_atfork(nullptr, nullptr, inChild);
        // A child hung in the library is given up well within the fuzzer's time-out.
        CheckpointSource::setSilenceLimit(5);
    }
    // The program's messages would drown the fuzzer's own; they go nowhere.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    gPath = "/dev/shm/tavrel-checkpoint-fuzz-" + std::to_string(getpid()) + ".h5";
    const RunWorlds worlds = buildAndAlignWorlds(casePath, OutputFileMode::testOnly);
    gSweeps = new RunSweeps(prepareSweeps(worlds));
    if (gSweeps->antennaPlan) gSweeps->antennaPlan->releaseObjects();
    gWorlds = {{"layer", worlds.layer, nullptr},
               {"wire", worlds.wire, nullptr},
               {"antenna", worlds.antenna, gSweeps->antennaPlan.get()}};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(gPath.c_str(), "wb");
    if (!file) std::abort();
    if (size && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    try {
        if (gInProcess)
            readInProcess();
        else
            readThroughChild();
    } catch (const FatalExit&) {
    }
    return 0;
}
