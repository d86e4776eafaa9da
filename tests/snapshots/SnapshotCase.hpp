#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "support/MatFixture.hpp"
#include "support/RunCaptured.hpp"

// The snapshot tests' case and run: a plane wave from the layer's source through the wire into a
// small antenna world with one denser cell, probes in every world.
namespace snapshot_test {

using namespace testing_support;

inline constexpr std::size_t kSamples = 40;

inline FixtureCase planeWaveCase(std::size_t samples = kSamples) {
    FixtureCase c;
    c.delX = c.delY = c.delZ = 1e-3;
    c.delT = 1.9e-12;
    c.source.assign(samples, 0.0);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = (static_cast<double>(i) - 8.0) / 3.0;
        c.source[i] = std::exp(-t * t);
    }
    c.layer = FixtureMap::uniform(12, 1, 12, dielectricCell(1.0));
    c.wire = FixtureMap::uniform(12, 1, 12, dielectricCell(1.0));
    c.antenna = FixtureMap::uniform(6, 6, 6, dielectricCell(1.0));
    c.antenna->at(3, 3, 3) = dielectricCell(4.0);
    c.layerProbes = FixtureProbes{{6, 0, 6}, {3, 0, 9}};
    c.wireProbes = FixtureProbes{{6, 0, 6}, {1, 0, 1}, {2, 0, 8}};
    c.antennaProbes = FixtureProbes{{3, 3, 3}, {1, 1, 1}, {3, 2, 4}, {0, 5, 2}};
    return c;
}

// One element of a request, its fields in order.
using Request = MatValue::Fields;

inline MatValue triple(double x, double y, double z) { return MatValue::row({x, y, z}); }

// The case with the request as a struct array (1 by N) or as a cell array of structs.
inline FixtureCase withSnapshots(FixtureCase c, const std::vector<Request>& series,
                                 bool asCells = false) {
    if (asCells) {
        std::vector<MatValue> elements;
        for (const Request& r : series) elements.push_back(MatValue::structure(r));
        c.extra.emplace_back("snapshots", MatValue::cell({series.size(), 1}, elements));
    } else {
        c.extra.emplace_back("snapshots", MatValue::structArray({1, series.size()}, series));
    }
    return c;
}

// The program on case.mat in dir, with NAME=value settings in its environment.
inline Captured runCase(const TempDir& dir, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(TAVREL_BINARY);
    argv.push_back("case.mat");
    return runProgram(argv, dir.path());
}

}  // namespace snapshot_test
