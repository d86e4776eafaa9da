#include "input/ObjectMapReader.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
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

class ElementReader {
public:
    ElementReader(const char* mapName, std::size_t n) : mapName_(mapName) { recipes_.reserve(n); }

    void read(std::size_t j, MatArrayView element) {
        index_ = static_cast<int>(j);
        if (!element || element.kind() != ArrayKind::structure)
            fatal("Cell element %d is not a struct. Something's wrong. Exiting...\n", index_);
        char type[4 * kTypeChars + 1];
        readType(element, type);
        const MaterialIndex material = materialIndexNamed(type);
        if (material == kNotAMaterial) fatal("%s not implemented. Exiting...\n", type);
        withMaterial(material, [&]<class T>() { readAs(std::type_identity<T>{}, element); });
    }

    CellRecipes take() { return std::move(recipes_); }

private:
    MatArrayView present(MatArrayView element, const MatFieldName& name) const {
        MatArrayView field = element.field(name);
        if (!field)
            fatal("Cell element %d of %s has no field %s. Exiting...\n", index_, mapName_,
                  name.name());
        return field;
    }

    void readType(MatArrayView element, char* type) const {
        MatArrayView field = present(element, names_.type);
        const ArrayKind kind = field.kind();
        if (kind != ArrayKind::text)
            fatal("Field type of cell element %d of %s holds %s, not text. Exiting...\n", index_,
                  mapName_, describeKind(kind));
        field.text(type, kTypeChars);
    }

    // A field of real numbers with at least one value.
    MatArrayView numbers(MatArrayView element, const MatFieldName& name) const {
        MatArrayView field = present(element, name);
        const ArrayKind kind = field.kind();
        if (kind != ArrayKind::numeric)
            fatal("Field %s of cell element %d of %s holds %s, not real numbers. Exiting...\n",
                  name.name(), index_, mapName_, describeKind(kind));
        return field;
    }

    double scalar(MatArrayView element, const MatFieldName& name) const {
        MatArrayView field = numbers(element, name);
        std::size_t n = 0;
        field.count(n);
        if (n == 0)
            fatal("Field %s of cell element %d of %s is empty. Exiting...\n", name.name(), index_,
                  mapName_);
        return field.firstReal();
    }

    double finiteScalar(MatArrayView element, const MatFieldName& name) const {
        const double value = scalar(element, name);
        if (!std::isfinite(value))
            fatal("Field %s of cell element %d of %s is %g; it must be finite. Exiting...\n",
                  name.name(), index_, mapName_, value);
        return value;
    }

    // The permittivity divides every E coefficient.
    double permittivity(MatArrayView element) const {
        const double epsr = scalar(element, names_.epsr);
        if (!std::isfinite(epsr) || epsr == 0.0)
            fatal(
                "Field epsr of cell element %d of %s is %g; it must be finite and nonzero. "
                "Exiting...\n",
                index_, mapName_, epsr);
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
                    "Cell element %d of %s has K%c = 0 and S%c = 0; a PMLCell needs one of them "
                    "nonzero. Exiting...\n",
                    index_, mapName_, axes[a], axes[a]);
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
            fatal(
                "Field %s of cell element %d of %s has %zu values, fewer than numPoles = %d. "
                "Exiting...\n",
                name.name(), index_, mapName_, n, poles);
        out.resize(static_cast<std::size_t>(poles));
        field.copyReals(out.data(), out.size());
        for (std::size_t p = 0; p < out.size(); ++p) {
            if (!std::isfinite(out[p]))
                fatal(
                    "Field %s of cell element %d of %s is %g at pole %zu; it must be finite. "
                    "Exiting...\n",
                    name.name(), index_, mapName_, out[p], p);
        }
    }

    void readAs(std::type_identity<LorentzCell>, MatArrayView element) {
        const double count = scalar(element, names_.numPoles);
        // Truncated toward zero; only a count that is a valid int once truncated is taken.
        if (!(count > -1.0 && count < 2147483648.0))
            fatal(
                "Field numPoles of cell element %d of %s is %g; it must be a count of 0 or "
                "more. Exiting...\n",
                index_, mapName_, count);
        const auto poles = static_cast<std::int32_t>(count);
        poleValues(element, names_.plasmon, poles, plasmon_);
        poleValues(element, names_.oscillator, poles, oscillator_);
        poleValues(element, names_.damping, poles, damping_);
        recipes_.addLorentz(poles, plasmon_.data(), oscillator_.data(), damping_.data());
    }

    const char* mapName_;
    int index_ = 0;
    FieldNames names_;
    CellRecipes recipes_;
    std::vector<double> plasmon_, oscillator_, damping_;  // reused from element to element
};

}  // namespace

CellRecipes readCellElements(const MatVariable& map, const char* mapName, std::size_t n) {
    ElementReader reader(mapName, n);
    map.forEachCellElement([&](std::size_t j, MatArrayView element) { reader.read(j, element); });
    return reader.take();
}
