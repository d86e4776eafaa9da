#include "input/RealValues.hpp"

#include "common/Fatal.hpp"

void requireRealVariable(MatArray variable, const char* name) {
    const MatKind kind = variable.kind();
    if (kind != MatKind::Numeric)
        fatal("Variable %s holds %s, not real numbers. Exiting...\n", name, describeKind(kind));
}
