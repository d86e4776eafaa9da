/*
 * Tests only the variable's kind; its size and values are not looked at.
 */
#include "input/RealValues.hpp"

#include "common/Fatal.hpp"

void requireRealVariable(MatArrayView variable, const char* name) {
    const ArrayKind kind = variable.kind();
    if (kind != ArrayKind::numeric)
        fatal("Variable %s holds %s, not real numbers. Exiting...\n", name, describeKind(kind));
}
