#include "driver/RunMemory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "cells/DielectricArrays.hpp"
#include "cells/LorentzArrays.hpp"
#include "cells/LorentzCell.hpp"
#include "cells/MaterialClasses.hpp"
#include "cells/PMLArrays.hpp"
#include "checkpoints/Checkpoint.hpp"
#include "checkpoints/PlaneState.hpp"
#include "common/Fatal.hpp"
#include "common/StandardOutput.hpp"
#include "engine/Ranks.hpp"
#include "engine/SlabPeers.hpp"
#include "snapshots/SnapshotRun.hpp"

#ifdef TAVREL_MPI
#include "parallel/RankRun.hpp"
#endif

namespace {

// The process before its worlds: the program's code and data, the libraries (HDF5, the C++ and
// OpenMP runtimes) and the allocator's own, as the resident size of a run of the smallest case
// measures it in its time loop (12.8 MB, from 1 to 15 threads), with a little room.
constexpr double kProgramBytes = 14e6;

// Per probe: its record of six values in the world's buffer, in the plan's own and, split among
// ranks, in the two it is gathered through, and its field index in the plan.
constexpr std::size_t kProbeBytes = 4 * 6 * sizeof(double) + sizeof(std::size_t);

// The Lorentz cells' poles in planes [z0, z1): each cell's pole arrays are what the census counts
// of the planes' arrays.
std::size_t polesIn(const MapCensus& census, std::int32_t z0, std::int32_t z1) {
    return census.arrayBytes(z0, z1) / LorentzCell::kBytesPerPole;
}

// A field of values in a file like /proc/meminfo ("MemAvailable:  123 kB"), in bytes; -1 when the
// file or the field is missing.
double kilobytesField(const char* path, const char* field) {
    std::ifstream in(path);
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) {
            try {
                return std::stod(line.substr(n)) * 1024.0;
            } catch (const std::exception&) {
                return -1.0;
            }
        }
    return -1.0;
}

// The first number in a file (memory.max, memory.current), or -1 when there is none ("max").
double numberIn(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || word.empty() || word[0] < '0' || word[0] > '9') return -1.0;
    try {
        return std::stod(word);
    } catch (const std::exception&) {
        return -1.0;
    }
}

// The process's virtual and resident sizes now, in bytes (0 when unknown).
struct ProcessSize {
    double virtualBytes = 0.0, residentBytes = 0.0;
};
ProcessSize processSize() {
    std::ifstream in("/proc/self/statm");
    double pages = 0.0, resident = 0.0;
    if (!(in >> pages >> resident)) return {};
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    return {pages * page, resident * page};
}

// The room the control groups of the process leave it (cgroup v2): the least over the process's
// group and those above it of memory.max less memory.current; infinite without a limit.
double cgroupRoom() {
    std::ifstream in("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(in, line))
        if (line.compare(0, 3, "0::") == 0) path = line.substr(3);
    if (path.empty() || path[0] != '/') return std::numeric_limits<double>::infinity();
    double room = std::numeric_limits<double>::infinity();
    const std::string root = "/sys/fs/cgroup";
    for (;;) {
        const std::string dir = root + (path == "/" ? "" : path);
        const double max = numberIn(dir + "/memory.max");
        const double current = numberIn(dir + "/memory.current");
        if (max >= 0.0 && current >= 0.0) room = std::min(room, std::max(0.0, max - current));
        if (path == "/") break;
        const std::size_t slash = path.rfind('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return room;
}

// Whole megabytes (10^6 bytes) with a comma between each three digits: "21,870".
std::string megabytes(double bytes) {
    const auto mb = static_cast<long long>(std::llround(std::max(0.0, bytes) / 1e6));
    std::string digits = std::to_string(mb), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The parts in the order of the line, for the message and for the ranks to pass them round.
constexpr int kParts = 8;
void partsOf(const RunMemory& m, double* out) {
    const double parts[kParts] = {m.fields,  m.pmlState, m.lorentzState, m.snapshots,
                                  m.spectra, m.probes,   m.checkpoints,  m.program};
    std::copy(parts, parts + kParts, out);
}
RunMemory fromParts(const double* p) {
    RunMemory m;
    m.fields = p[0], m.pmlState = p[1], m.lorentzState = p[2], m.snapshots = p[3];
    m.spectra = p[4], m.probes = p[5], m.checkpoints = p[6], m.program = p[7];
    return m;
}
constexpr const char* kPartNames[kParts] = {"the fields",      "the PML state", "the Lorentz state",
                                            "the snapshots",   "the spectra",   "the probes",
                                            "the checkpoints", "the program"};

}  // namespace

RunMemory worldMemory(const World3D& w) {
    RunMemory m;
    const Slab held = w.heldPlanes;
    const auto planes = static_cast<std::size_t>(std::max(0, held.z1 - held.z0));
    const std::size_t padded =
        (static_cast<std::size_t>(w.NX) + 2) * (static_cast<std::size_t>(w.NY) + 2) * (planes + 2);
    m.fields = static_cast<double>(6 * padded * sizeof(double));

    const MapCensus& census = w.census;
    const MaterialIndex lorentz = materialIndex<LorentzCell>();
    std::size_t pmlBytes = 0, lorentzCells = 0, dielectricCells = 0;
    for (std::int32_t z = held.z0; z < held.z1 && census.countsPlanes(); ++z) {
        lorentzCells += census.cellsOf(z, lorentz);
        dielectricCells += census.cellsOf(z, materialIndex<DielectricECell>());
        // Along x, inside the PML normal to x, the coefficients may change from cell to cell.
        for (std::int32_t x = 0; x < w.NX; ++x)
            pmlBytes += PMLArrays::bytesPerCell(x < w.nPMLx || x >= w.NX - w.nPMLx) *
                        census.pmlCellsAt(z, x);
    }
    m.pmlState = static_cast<double>(pmlBytes);
    m.lorentzState = static_cast<double>(
        LorentzArrays::bytesFor(lorentzCells, polesIn(census, held.z0, held.z1)));
    // Nothing: the dielectric cells keep no state beyond the fields.
    m.fields += static_cast<double>(DielectricArrays::bytesPerCell() * dielectricCells);
    m.probes = static_cast<double>(w.outX.size() * kProbeBytes);
    return m;
}

std::size_t checkpointBytes(const World3D& w) {
    const MapCensus& census = w.census;
    if (!census.countsPlanes()) return 0;
    const std::size_t planeCells = static_cast<std::size_t>(w.NX) * static_cast<std::size_t>(w.NY);
    // Each class with state has a list of its cells' places, of their pole counts when it has
    // poles, and one of each value and pole value.
    std::size_t lists = 0;
    for (MaterialIndex kind = 0; kind < kMaterialCount; ++kind) {
        const ClassStateShape shape = classStateShape(kind);
        if (shape.any())
            lists += 1 + (shape.poleValues > 0 ? 1 : 0) + shape.cellValues + shape.poleValues;
    }
    std::size_t largest = 0;
    for (std::int32_t z = w.heldPlanes.z0; z < w.heldPlanes.z1; ++z) {
        std::size_t values = 6 * planeCells;
        for (MaterialIndex kind = 0; kind < kMaterialCount; ++kind) {
            const ClassStateShape shape = classStateShape(kind);
            if (!shape.any()) continue;
            // Its count, then each cell's place, poles, values and pole values.
            const std::size_t cells = census.cellsOf(z, kind);
            const std::size_t poles =
                kind == materialIndex<LorentzCell>() ? polesIn(census, z, z + 1) : 0;
            values += 1 + cells * (2 + shape.cellValues) + poles * shape.poleValues;
        }
        largest = std::max(largest, values);
    }
    return Checkpoints::saveBufferBytes(largest, planeCells,
                                        std::max(0, w.heldPlanes.z1 - w.heldPlanes.z0), lists);
}

RunMemory runMemory(const RunWorlds& worlds, const SnapshotRequest& snapshots, bool checkpoints,
                    std::size_t spectraBytes) {
    RunMemory m;
    for (const World3D* w :
         {static_cast<const World3D*>(worlds.layer), static_cast<const World3D*>(worlds.wire),
          static_cast<const World3D*>(worlds.antenna)}) {
        const RunMemory own = worldMemory(*w);
        m.fields += own.fields;
        m.pmlState += own.pmlState;
        m.lorentzState += own.lorentzState;
        m.probes += own.probes;
        // The worlds are saved one after another, each's lists closed before the next; the
        // packed planes keep the largest world's room.
        if (checkpoints)
            m.checkpoints = std::max(m.checkpoints, static_cast<double>(checkpointBytes(*w)));
    }
    m.snapshots = static_cast<double>(SnapshotRun::bufferBytes(snapshots));
    m.spectra = static_cast<double>(spectraBytes);
    m.program = kProgramBytes;
    return m;
}

double availableMemory() {
    const double none = std::numeric_limits<double>::infinity();
    const ProcessSize own = processSize();
    double available = none;
    // What the system can give without swapping, besides what the process holds already (the
    // estimate counts the whole process, its resident part included).
    if (const double free = kilobytesField("/proc/meminfo", "MemAvailable:"); free >= 0.0)
        available = std::min(available, free + own.residentBytes);
    // A control group's limit holds however much the machine has free: a container's, or a job
    // scheduler's; what the group holds already counts against it, the process's own included.
    if (const double room = cgroupRoom(); room != none)
        available = std::min(available, room + own.residentBytes);
    // An address-space limit (ulimit -v) counts what the process has mapped, resident or not:
    // what the run still maps must fit in what is left of it.
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        available = std::min(available,
                             std::max(0.0, static_cast<double>(limit.rlim_cur) - own.virtualBytes));
    return available;
}

void checkRunMemory(const RunWorlds& worlds, const SnapshotRequest& snapshots, bool checkpoints,
                    std::size_t spectraBytes) {
    const RunMemory mine = runMemory(worlds, snapshots, checkpoints, spectraBytes);
    const double myAvailable = availableMemory();
    // The parts, then the memory available, of the rank whose figures are shown.
    double shown[kParts + 1];
    partsOf(mine, shown);
    shown[kParts] = myAvailable;
    std::unique_ptr<SlabPeers> peers;
#ifdef TAVREL_MPI
    if (rankCount() > 1) peers = makeSlabPeers();
#endif
    int shownRank = 0;
    if (peers) {
        const double largest = peers->largest(mine.total());
        shownRank = peers->firstRankWith(mine.total() == largest);
        const int short_ = peers->firstRankWith(mine.total() > myAvailable);
        if (short_ >= 0) shownRank = short_;
        peers->broadcastFrom(shownRank, shown, sizeof shown);
    }
    const RunMemory m = fromParts(shown);
    const double available = shown[kParts];
    const bool known = std::isfinite(available);
    const std::string where =
        peers ? " on rank " + std::to_string(shownRank) + " of " + std::to_string(peers->ranks)
              : "";
    if (known && m.total() > available) {
        int most = 0;
        for (int k = 1; k < kParts; ++k)
            if (shown[k] > shown[most]) most = k;
        fatal(
            "The run needs about %s MB of memory%s, %s MB of it for %s, and %s MB are "
            "available. Exiting...\n",
            megabytes(m.total()).c_str(), where.c_str(), megabytes(shown[most]).c_str(),
            kPartNames[most], megabytes(available).c_str());
    }
    if (rankIndex() != 0) return;
    flushStandardOutput();  // keeps the order of the two streams on a terminal
    const std::string availableText =
        known ? megabytes(available) + " MB are available" : "the memory available is not known";
    std::fprintf(stderr,
                 "Memory: the run will take about %s MB%s (fields %s, PML state %s, Lorentz state "
                 "%s, snapshots %s, spectra %s, probes %s, checkpoints %s, the program %s); %s.\n",
                 megabytes(m.total()).c_str(), where.c_str(), megabytes(m.fields).c_str(),
                 megabytes(m.pmlState).c_str(), megabytes(m.lorentzState).c_str(),
                 megabytes(m.snapshots).c_str(), megabytes(m.spectra).c_str(),
                 megabytes(m.probes).c_str(), megabytes(m.checkpoints).c_str(),
                 megabytes(m.program).c_str(), availableText.c_str());
}
