/*
 * Looks up a class by its typeName, trying each in list order.
 */
#include "cells/MaterialClasses.hpp"

#include <cstring>

MaterialIndex materialIndexNamed(const char* name) {
    // strcmp needs a non-null name; case matters.
    for (MaterialIndex i = 0; i < kMaterialCount; ++i)
        if (std::strcmp(withMaterial(i, []<class T>() { return T::typeName; }), name) == 0)
            return i;
    return kNotAMaterial;
}
