#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <typeinfo>

#include "cells/DielectricArrays.hpp"
#include "cells/LorentzArrays.hpp"
#include "cells/PMLArrays.hpp"

// The material classes of a world's grid cells, in one list. Every place that treats each class in
// its own way (reading it from a map, making it, sweeping it, naming it) dispatches from this list,
// so that a new class, or a new way of stepping the existing ones, is added here and in the class's
// own files. Each class carries its traits as static members:
//   typeName               the "type" text of its object-map elements and its name in messages
//   takesInjectedCurrents  whether a TF/SF correction may be handed to it (addJx ... addMz)
//   ArrayForm              its form in the array engine, in its own header beside it: its state
//                          over arrays, how a cell is gathered into it, its row kernels for E and
//                          H, its injections, its cost per cell and its checkpoint state
using MaterialClasses = std::tuple<DielectricECell, PMLCell, LorentzCell>;
inline constexpr std::size_t kMaterialCount = std::tuple_size_v<MaterialClasses>;

// A class's array form is named by the class and defined (its header included above).
template <class T>
concept HasArrayForm = requires { sizeof(typename T::ArrayForm); };

template <class Classes>
struct ArrayFormsOf;
template <class... T>
struct ArrayFormsOf<std::tuple<T...>> {
    static_assert((HasArrayForm<T> && ...),
                  "every material class names its array form (using ArrayForm = ...), and its "
                  "header is included above");
    using type = std::tuple<typename T::ArrayForm...>;
};
// The classes' array forms, parallel to MaterialClasses.
using MaterialArrayForms = ArrayFormsOf<MaterialClasses>::type;

// A class's position in the list; kNotAMaterial for any other class: the bricks, and a class
// derived from a material class, which has updates of its own.
using MaterialIndex = std::uint8_t;
inline constexpr MaterialIndex kNotAMaterial = 0xff;
template <class T, std::size_t I = 0>
constexpr MaterialIndex materialIndex() {
    if constexpr (I == kMaterialCount) {
        static_assert(I != kMaterialCount, "not a material class");
        return kNotAMaterial;
    } else if constexpr (std::is_same_v<T, std::tuple_element_t<I, MaterialClasses>>) {
        return static_cast<MaterialIndex>(I);
    } else {
        return materialIndex<T, I + 1>();
    }
}

// Calls visit.template operator()<T>() for the class T at index (below kMaterialCount) and returns
// what it returns.
template <std::size_t I = 0, class Visit>
decltype(auto) withMaterial(MaterialIndex index, Visit&& visit) {
    using T = std::tuple_element_t<I, MaterialClasses>;
    if constexpr (I + 1 == kMaterialCount) {
        return visit.template operator()<T>();
    } else {
        if (index == I) return visit.template operator()<T>();
        return withMaterial<I + 1>(index, visit);
    }
}

// The index of the cell's exact class, or kNotAMaterial.
inline MaterialIndex materialIndexOf(const Cell& cell) {
    const std::type_info& type = typeid(cell);
    for (MaterialIndex i = 0; i < kMaterialCount; ++i)
        if (withMaterial(i, [&]<class T>() { return type == typeid(T); })) return i;
    return kNotAMaterial;
}

// The index of the class whose typeName is name, or kNotAMaterial.
MaterialIndex materialIndexNamed(const char* name);
