#include "input/ObjectMapReader.hpp"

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
class ElementReader {
public:
    ElementReader(const char* mapName, std::size_t n, bool materials)
        : mapName_(mapName), materials_(materials), recipes_(!materials) {
        recipes_.reserve(n);
    }

    void read(std::size_t j, MatArrayView element) {
        index_ = static_cast<int>(j);
        if (!element || element.kind() != ArrayKind::structure) {
            if (materials_)
                fatal("Material %d of %s is not a struct. Something's wrong. Exiting...\n",
                      index_ + 1, mapName_);
            fatal("Cell element %d is not a struct. Something's wrong. Exiting...\n", index_);
        }
        char type[4 * kTypeChars + 1];
        readType(element, type);
        const MaterialIndex material = materialIndexNamed(type);
        if (material == kNotAMaterial) fatal("%s not implemented. Exiting...\n", type);
        withMaterial(material, [&]<class T>() { readAs(std::type_identity<T>{}, element); });
    }

    CellRecipes take() { return std::move(recipes_); }

private:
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
        if (!field) fatal("%s has no field %s. Exiting...\n", named(true).c_str(), name.name());
        return field;
    }

    void readType(MatArrayView element, char* type) const {
        MatArrayView field = present(element, names_.type);
        const ArrayKind kind = field.kind();
        if (kind != ArrayKind::text)
            fatal("Field type of %s holds %s, not text. Exiting...\n", named().c_str(),
                  describeKind(kind));
        field.text(type, kTypeChars);
    }

    // A field of real numbers with at least one value.
    MatArrayView numbers(MatArrayView element, const MatFieldName& name) const {
        MatArrayView field = present(element, name);
        const ArrayKind kind = field.kind();
        if (kind != ArrayKind::numeric)
            fatal("Field %s of %s holds %s, not real numbers. Exiting...\n", name.name(),
                  named().c_str(), describeKind(kind));
        return field;
    }

    double scalar(MatArrayView element, const MatFieldName& name) const {
        MatArrayView field = numbers(element, name);
        std::size_t n = 0;
        field.count(n);
        if (n == 0) fatal("Field %s of %s is empty. Exiting...\n", name.name(), named().c_str());
        return field.firstReal();
    }

    double finiteScalar(MatArrayView element, const MatFieldName& name) const {
        const double value = scalar(element, name);
        if (!std::isfinite(value))
            fatal("Field %s of %s is %g; it must be finite. Exiting...\n", name.name(),
                  named().c_str(), value);
        return value;
    }

    // The permittivity divides every E coefficient.
    double permittivity(MatArrayView element) const {
        const double epsr = scalar(element, names_.epsr);
        if (!std::isfinite(epsr) || epsr == 0.0)
            fatal("Field epsr of %s is %g; it must be finite and nonzero. Exiting...\n",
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
                fatal(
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
            fatal("Field %s of %s has %zu values, fewer than numPoles = %d. Exiting...\n",
                  name.name(), named().c_str(), n, poles);
        out.resize(static_cast<std::size_t>(poles));
        field.copyReals(out.data(), out.size());
        for (std::size_t p = 0; p < out.size(); ++p) {
            if (!std::isfinite(out[p]))
                fatal("Field %s of %s is %g at pole %zu; it must be finite. Exiting...\n",
                      name.name(), named().c_str(), out[p], p);
        }
    }

    void readAs(std::type_identity<LorentzCell>, MatArrayView element) {
        const double count = scalar(element, names_.numPoles);
        // Truncated toward zero; only a count that is a valid int once truncated is taken.
        if (!(count > -1.0 && count < 2147483648.0))
            fatal("Field numPoles of %s is %g; it must be a count of 0 or more. Exiting...\n",
                  named().c_str(), count);
        const auto poles = static_cast<std::int32_t>(count);
        poleValues(element, names_.plasmon, poles, plasmon_);
        poleValues(element, names_.oscillator, poles, oscillator_);
        poleValues(element, names_.damping, poles, damping_);
        recipes_.addLorentz(poles, plasmon_.data(), oscillator_.data(), damping_.data());
    }

    const char* mapName_;
    bool materials_;
    int index_ = 0;
    FieldNames names_;
    CellRecipes recipes_;
    std::vector<double> plasmon_, oscillator_, damping_;  // reused from element to element
};

}  // namespace

CellRecipes readCellElements(const MatVariable& map, const char* mapName, std::size_t n,
                             ElementNaming naming) {
    ElementReader reader(mapName, n, naming == ElementNaming::materials);
    map.forEachCellElement([&](std::size_t j, MatArrayView element) { reader.read(j, element); });
    return reader.take();
}
