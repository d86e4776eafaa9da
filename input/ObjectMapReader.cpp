#include "input/ObjectMapReader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cells/MaterialClasses.hpp"
#include "common/Fatal.hpp"

namespace {

// The longest type text that is compared, as the format's 50-character buffer allows.
constexpr std::size_t kTypeChars = 49;

// The field names an element's class reads, each remembering where it was found last.
struct FieldNames {
    MatFieldName type{"type"};
    MatFieldName epsr{"epsr"};
    MatFieldName Sx{"Sx"}, Sy{"Sy"}, Sz{"Sz"};
    MatFieldName Kx{"Kx"}, Ky{"Ky"}, Kz{"Kz"};
    MatFieldName numPoles{"numPoles"};
    MatFieldName plasmon{"plasmon"}, oscillator{"oscillator"}, damping{"damping"};
};

// Reads elements into recipes. Messages name an element as "cell element j of <map>", j counted
// from 0, or, for a list of materials, "material k of <list>", k counted from 1 as the index that
// names it counts.
// The fields each class reads, as a message lists them.
constexpr const char* fieldsOf(std::type_identity<DielectricECell>) { return "epsr"; }
constexpr const char* fieldsOf(std::type_identity<PMLCell>) {
    return "Sx, Sy, Sz, Kx, Ky, Kz and epsr";
}
constexpr const char* fieldsOf(std::type_identity<LorentzCell>) {
    return "numPoles, plasmon, oscillator and damping";
}

// The classes a "type" may name, as a message lists them: "A, B or C".
std::string typeNames() {
    std::string names;
    for (MaterialIndex i = 0; i < kMaterialCount; ++i) {
        if (i > 0) names += i + 1 == kMaterialCount ? " or " : ", ";
        names += withMaterial(i, []<class T>() { return T::typeName; });
    }
    return names;
}

// The world a map (or a compact map's list, "<map>_materials") describes, for a hint.
std::string worldOf(const char* mapName) {
    const std::string name = mapName;
    const struct {
        const char* map;
        const char* world;
    } worlds[] = {{"objectMap2DLayer", "layer world"},
                  {"objectMap2DWire", "wire world"},
                  {"objectMap3D", "antenna world"}};
    for (const auto& w : worlds)
        if (name == w.map || name == std::string(w.map) + "_materials") return w.world;
    return std::string("the world of ") + mapName;
}

class ElementReader {
public:
    ElementReader(const char* mapName, std::size_t n, bool materials, std::size_t nx,
                  std::size_t ny)
        : mapName_(mapName), materials_(materials), nx_(nx), ny_(ny), recipes_(!materials) {
        recipes_.reserve(n);
    }

    void read(std::size_t j, MatArrayView element) {
        index_ = static_cast<int>(j);
        if (!element || element.kind() != ArrayKind::structure) {
            const std::string hint =
                this->hint("make it a struct whose field type names its class (" + typeNames() +
                           ") and that holds the fields its class reads");
            if (materials_)
                fatalWithHint(hint,
                              "Material %d of %s is not a struct. Something's wrong. Exiting...\n",
                              index_ + 1, mapName_);
            fatalWithHint(hint, "Cell element %d is not a struct. Something's wrong. Exiting...\n",
                          index_);
        }
        fields_ = nullptr;
        char type[4 * kTypeChars + 1];
        readType(element, type);
        const MaterialIndex material = materialIndexNamed(type);
        if (material == kNotAMaterial)
            fatalWithHint(
                hint("its type \"" + std::string(type) + "\" names no class; the types are " +
                     typeNames() + ", spelt exactly so, case included"),
                "%s not implemented. Exiting...\n", type);
        fields_ =
            withMaterial(material, []<class T>() { return fieldsOf(std::type_identity<T>{}); });
        typeName_ = withMaterial(material, []<class T>() { return T::typeName; });
        withMaterial(material, [&]<class T>() { readAs(std::type_identity<T>{}, element); });
    }

    CellRecipes take() { return std::move(recipes_); }

private:
    // The line on standard error after a message about the element: the world, where the element
    // lies in it and fix, what to change (empty where the message says it).
    std::string hint(const std::string& fix) const {
        std::string where = std::string("Hint: ") + worldOf(mapName_) + ": ";
        if (materials_) {
            std::string index = mapName_;
            const std::string suffix = "_materials";
            if (index.ends_with(suffix)) index.resize(index.size() - suffix.size());
            where += "material " + std::to_string(index_ + 1) + " of " + mapName_ +
                     ", the material of every cell where " + index + "_index is " +
                     std::to_string(index_ + 1);
        } else {
            const auto j = static_cast<std::size_t>(index_);
            where += "cell element " + std::to_string(j) + " of " + mapName_ + " is cell (" +
                     std::to_string(j % nx_) + ", " + std::to_string(j / nx_ % ny_) + ", " +
                     std::to_string(j / nx_ / ny_) + ")";
        }
        return where + (fix.empty() ? "" : "; " + fix) + ".";
    }

    // What a field's message asks for: the fields the element's class reads, or its type.
    std::string fieldFix(const MatFieldName& name, const char* what) const {
        if (fields_ == nullptr || std::strcmp(name.name(), "type") == 0)
            return std::string("its field type must be text naming its class: ") + typeNames();
        return std::string("a ") + typeName_ + " reads the fields " + fields_ + ", " + what;
    }

    // "cell element 4 of objectMap3D" or "material 2 of objectMap3D_materials"; capitalised to
    // open a sentence.
    std::string named(bool capital = false) const {
        const char* what = materials_ ? (capital ? "Material" : "material")
                                      : (capital ? "Cell element" : "cell element");
        return std::string(what) + " " + std::to_string(materials_ ? index_ + 1 : index_) + " of " +
               mapName_;
    }

    MatArrayView present(MatArrayView element, const MatFieldName& name) const {
        MatArrayView field = element.field(name);
        if (!field)
            fatalWithHint(hint(fieldFix(name, "each a real number")),
                          "%s has no field %s. Exiting...\n", named(true).c_str(), name.name());
        return field;
    }

    void readType(MatArrayView element, char* type) const {
        MatArrayView field = present(element, names_.type);
        const ArrayKind kind = field.kind();
        if (kind != ArrayKind::text)
            fatalWithHint(hint(fieldFix(names_.type, "")),
                          "Field type of %s holds %s, not text. Exiting...\n", named().c_str(),
                          describeKind(kind));
        field.text(type, kTypeChars);
    }

    // A field of real numbers with at least one value.
    MatArrayView numbers(MatArrayView element, const MatFieldName& name) const {
        MatArrayView field = present(element, name);
        const ArrayKind kind = field.kind();
        if (kind != ArrayKind::numeric)
            fatalWithHint(hint(fieldFix(name, "each a real number")),
                          "Field %s of %s holds %s, not real numbers. Exiting...\n", name.name(),
                          named().c_str(), describeKind(kind));
        return field;
    }

    double scalar(MatArrayView element, const MatFieldName& name) const {
        MatArrayView field = numbers(element, name);
        std::size_t n = 0;
        field.count(n);
        if (n == 0)
            fatalWithHint(hint(fieldFix(name, "each with a value")),
                          "Field %s of %s is empty. Exiting...\n", name.name(), named().c_str());
        return field.firstReal();
    }

    double finiteScalar(MatArrayView element, const MatFieldName& name) const {
        const double value = scalar(element, name);
        if (!std::isfinite(value))
            fatalWithHint(hint(""), "Field %s of %s is %g; it must be finite. Exiting...\n",
                          name.name(), named().c_str(), value);
        return value;
    }

    // The permittivity divides every E coefficient.
    double permittivity(MatArrayView element) const {
        const double epsr = scalar(element, names_.epsr);
        if (!std::isfinite(epsr) || epsr == 0.0)
            fatalWithHint(hint(""),
                          "Field epsr of %s is %g; it must be finite and nonzero. Exiting...\n",
                          named().c_str(), epsr);
        return epsr;
    }

    void readAs(std::type_identity<DielectricECell>, MatArrayView element) {
        recipes_.addDielectric(permittivity(element));
    }

    void readAs(std::type_identity<PMLCell>, MatArrayView element) {
        const double Sx = finiteScalar(element, names_.Sx);
        const double Sy = finiteScalar(element, names_.Sy);
        const double Sz = finiteScalar(element, names_.Sz);
        const double Kx = finiteScalar(element, names_.Kx);
        const double Ky = finiteScalar(element, names_.Ky);
        const double Kz = finiteScalar(element, names_.Kz);
        const double epsr = permittivity(element);
        // 2 EPS0 K + S delT divides the update along each axis.
        const char* axes = "xyz";
        const double K[] = {Kx, Ky, Kz}, S[] = {Sx, Sy, Sz};
        for (int a = 0; a < 3; ++a) {
            if (K[a] == 0.0 && S[a] == 0.0)
                fatalWithHint(hint(""),
                              "%s has K%c = 0 and S%c = 0; a PMLCell needs one of them nonzero. "
                              "Exiting...\n",
                              named(true).c_str(), axes[a], axes[a]);
        }
        recipes_.addPML(Sx, Sy, Sz, Kx, Ky, Kz, epsr);
    }

    // Copies the first poles values of a pole array into out, each one finite.
    void poleValues(MatArrayView element, const MatFieldName& name, std::int32_t poles,
                    std::vector<double>& out) const {
        MatArrayView field = numbers(element, name);
        std::size_t n = 0;
        field.count(n);
        if (n < static_cast<std::size_t>(poles))
            fatalWithHint(hint(""),
                          "Field %s of %s has %zu values, fewer than numPoles = %d. Exiting...\n",
                          name.name(), named().c_str(), n, poles);
        out.resize(static_cast<std::size_t>(poles));
        field.copyReals(out.data(), out.size());
        for (std::size_t p = 0; p < out.size(); ++p) {
            if (!std::isfinite(out[p]))
                fatalWithHint(hint(""),
                              "Field %s of %s is %g at pole %zu; it must be finite. Exiting...\n",
                              name.name(), named().c_str(), out[p], p);
        }
    }

    void readAs(std::type_identity<LorentzCell>, MatArrayView element) {
        const double count = scalar(element, names_.numPoles);
        // Truncated toward zero; only a count that is a valid int once truncated is taken.
        if (!(count > -1.0 && count < 2147483648.0))
            fatalWithHint(
                hint(""),
                "Field numPoles of %s is %g; it must be a count of 0 or more. Exiting...\n",
                named().c_str(), count);
        const auto poles = static_cast<std::int32_t>(count);
        poleValues(element, names_.plasmon, poles, plasmon_);
        poleValues(element, names_.oscillator, poles, oscillator_);
        poleValues(element, names_.damping, poles, damping_);
        recipes_.addLorentz(poles, plasmon_.data(), oscillator_.data(), damping_.data());
    }

    const char* mapName_;
    bool materials_;
    std::size_t nx_, ny_;  // the map's first two extents, to place an element
    int index_ = 0;
    const char* fields_ = nullptr;  // the fields the element's class reads, once its type is known
    const char* typeName_ = "";
    FieldNames names_;
    CellRecipes recipes_;
    std::vector<double> plasmon_, oscillator_, damping_;  // reused from element to element
};

}  // namespace

CellRecipes readCellElements(const MatVariable& map, const char* mapName, std::size_t n,
                             ElementNaming naming) {
    const MatArrayView array = map.array();
    ElementReader reader(mapName, n, naming == ElementNaming::materials,
                         std::max<std::size_t>(array.extent(0), 1),
                         std::max<std::size_t>(array.extent(1), 1));
    map.forEachCellElement([&](std::size_t j, MatArrayView element) { reader.read(j, element); });
    return reader.take();
}
