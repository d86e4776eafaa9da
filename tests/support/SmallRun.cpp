// The smallest aligned simulation case of the hardening tests, a cell of each class in it.
#include "support/SmallRun.hpp"

namespace hardening {

using namespace testing_support;

FixtureCase smallRun(double te, std::size_t samples) {
    FixtureCase c;
    c.delT = 1.9e-12;
    c.TE = te;
    c.source.assign(samples, 0.0);
    for (std::size_t i = 0; i < samples; ++i) c.source[i] = (i % 3 == 1) ? 1.0 : 0.0;
    for (auto* map : {&c.layer, &c.wire}) {
        *map = FixtureMap::uniform(8, 1, 8, dielectricCell(1.0));
        (*map)->at(0, 0, 0) = pmlCell(1.0, 2.0, 3.0, 1.0, 1.0, 1.0, 1.0);
        (*map)->at(7, 0, 0) = lorentzCell(1, {5e10}, {3e10}, {1e9});
    }
    c.antenna = FixtureMap::uniform(2, 2, 2, dielectricCell(2.0));
    c.antenna->at(1, 0, 0) = lorentzCell(1, {5e10}, {3e10}, {1e9});
    c.layerProbes = FixtureProbes{{1, 0, 1}};
    c.wireProbes = FixtureProbes{{1, 0, 1}, {3, 0, 3}};
    c.antennaProbes = FixtureProbes{{1, 1, 1}};
    return c;
}

}  // namespace hardening
