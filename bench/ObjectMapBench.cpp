// Construction of one world from a large object map: writes the benchmark file, or times the
// World3D construction from it (wall-clock seconds on standard error; the world's own messages go
// to standard output as in a run).
//
//   objectmap_bench write FILE v5|v7|v73 N
//       writes a file whose antenna map is N x N x N: a 2-cell PML shell, dielectric inside
//   objectmap_bench build FILE [--no-output]
//       constructs the antenna world; --no-output leaves out the output file and the probe read
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/MatFixture.hpp"
#include "world/World3D.hpp"

using namespace testing_support;

namespace {

int write(const char* path, const char* format, int n) {
    FixtureCase c;
    c.source = std::vector<double>(1000, 0.0);
    FixtureMap map = FixtureMap::uniform(n, n, n, dielectricCell(2.25));
    const FixtureCell pml = pmlCell(1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);
    std::size_t pmlCells = 0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const auto edge = [n](int i) { return i < 2 || i >= n - 2; };
                if (edge(x) || edge(y) || edge(z)) {
                    map.at(x, y, z) = pml;
                    ++pmlCells;
                }
            }
    c.antenna = std::move(map);
    c.antennaProbes = FixtureProbes{{n / 2.0, n / 2.0, n / 2.0}};
    const MatFormat f = std::strcmp(format, "v73") == 0  ? MatFormat::V73
                        : std::strcmp(format, "v7") == 0 ? MatFormat::V7Compressed
                                                         : MatFormat::V5;
    writeMatFile(path, c, f);
    std::fprintf(stderr, "%s: %d^3 = %zu elements, %zu PML (%.1f %%)\n", path, n,
                 static_cast<std::size_t>(n) * n * n, pmlCells,
                 100.0 * static_cast<double>(pmlCells) / (static_cast<double>(n) * n * n));
    return 0;
}

int build(const char* path, bool withOutput) {
    const auto start = std::chrono::steady_clock::now();
    World3D* world = new World3D(path, "objectMap3D", withOutput ? "objectmap_bench.out" : nullptr);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::fflush(stdout);
    std::fprintf(stderr, "construction: %.2f s for %zu cells\n", took.count(), world->cells.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "write") == 0)
        return write(argv[2], argv[3], std::atoi(argv[4]));
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "build") == 0)
        return build(argv[2], !(argc == 4 && std::strcmp(argv[3], "--no-output") == 0));
    std::fprintf(stderr,
                 "usage: objectmap_bench write FILE v5|v7|v73 N | build FILE [--no-output]\n");
    return 2;
}
