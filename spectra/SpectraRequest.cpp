// Reading the optional request "spectra". (Placeholder: no request is read yet.)
#include "spectra/SpectraRequest.hpp"

int SpectrumRequest::componentCount() const {
    int n = 0;
    for (int k = 0; k < kSnapshotComponentCount; ++k) n += holds(components, k);
    return n;
}

SpectraRequest readSpectraRequest(const char*, const SnapshotWorlds&) { return {}; }
