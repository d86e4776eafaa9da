#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Writes small MAT-files for tests with libmatio's own writer: any value a case needs (numbers of
// any class, text, structs, cell arrays, complex and sparse arrays), and whole simulation files
// described by their steps, source, TE flag, object maps and probe lists.
namespace testing_support {

enum class MatFormat { V5, V7Compressed, V73 };

// One value to store. Build it with the static makers.
struct MatValue {
    enum class Kind {
        Numeric,
        Text,
        Text16,
        Struct,
        StructArray,
        Cell,
        Complex,
        Sparse,
        EmptySlot
    };
    enum class NumClass {
        Double,
        Single,
        Int8,
        UInt8,
        Int16,
        UInt16,
        Int32,
        UInt32,
        Int64,
        UInt64,
        Logical
    };
    using Fields = std::vector<std::pair<std::string, MatValue>>;

    Kind kind = Kind::Numeric;
    NumClass numClass = NumClass::Double;
    std::vector<std::size_t> dims;
    std::vector<double> values;  // column-major; the real part of a complex array; dense for sparse
    std::vector<double> imag;    // complex arrays only
    std::string text;            // UTF-8
    std::u16string text16;       // UTF-16 code units
    Fields fields;               // a 1 by 1 struct
    std::vector<MatValue> elements;  // cell arrays and struct arrays (1 by 1 structs), column-major

    // Defaulted in the .cpp: with an implicit one, clang's std::pair<std::string, MatValue> asks
    // whether MatValue is default-constructible while that pair is still incomplete, and fails.
    MatValue();
    static MatValue scalar(double value, NumClass c = NumClass::Double);
    static MatValue matrix(std::vector<std::size_t> dims, std::vector<double> values,
                           NumClass c = NumClass::Double);
    static MatValue row(std::vector<double> values, NumClass c = NumClass::Double);
    static MatValue str(std::string text);
    // Text stored as 16-bit code units, as MATLAB writes it.
    static MatValue str16(std::u16string text);
    static MatValue structure(Fields fields);
    // A struct array of the given extents, elements column-major. Its fields are every name any
    // element has, in order of first appearance; an element without one holds [] there.
    static MatValue structArray(std::vector<std::size_t> dims, std::vector<Fields> elements);
    static MatValue cell(std::vector<std::size_t> dims, std::vector<MatValue> elements);
    static MatValue complex(std::vector<std::size_t> dims, std::vector<double> re,
                            std::vector<double> im);
    static MatValue sparse(std::vector<std::size_t> dims, std::vector<double> dense);
    // A cell slot left without a value (as a damaged file leaves it); only inside cell arrays.
    static MatValue emptySlot();

    // Struct fields by name, for changing a value before it is written.
    MatValue& field(const std::string& name);                // throws when absent
    void setField(const std::string& name, MatValue value);  // replaces in place or appends
    void eraseField(const std::string& name);
};

using MatVariables = std::vector<std::pair<std::string, MatValue>>;

// The variable of that name (throws when absent); set replaces it in place or appends it.
MatValue& variable(MatVariables& variables, const std::string& name);
void setVariable(MatVariables& variables, const std::string& name, MatValue value);
void eraseVariable(MatVariables& variables, const std::string& name);

// One object-map element: its "type" text and the fields after it, in order.
struct FixtureCell {
    std::string type;
    MatValue::Fields fields;

    MatValue value() const;  // the struct with "type" first
};
FixtureCell dielectricCell(double epsr);
FixtureCell pmlCell(double Sx, double Sy, double Sz, double Kx, double Ky, double Kz, double epsr);
FixtureCell lorentzCell(double numPoles, std::vector<double> plasmon,
                        std::vector<double> oscillator, std::vector<double> damping);

// An object map: its extents and one element per grid point in linear order, x fastest.
struct FixtureMap {
    std::int32_t nx = 0, ny = 0, nz = 0;
    std::vector<FixtureCell> cells;

    static FixtureMap uniform(std::int32_t nx, std::int32_t ny, std::int32_t nz,
                              const FixtureCell& cell);
    FixtureCell& at(std::int32_t x, std::int32_t y, std::int32_t z);
    MatValue value() const;  // the nx by ny by nz cell array of structs
};

// Puts an object map into the file in the compact form in place of variable name (or at the end
// when the file has none): <name>_materials, the map's distinct cells in the order first met, as a
// K by 1 cell array, and <name>_index, nx by ny by nz positions into it counted from 1, of class c.
void setCompactMap(MatVariables& variables, const std::string& name, const FixtureMap& map,
                   MatValue::NumClass c = MatValue::NumClass::UInt8);

// A probe list: one (x, y, z) per column of the 3 by P matrix.
using FixtureProbes = std::vector<std::array<double, 3>>;
MatValue probeMatrix(const FixtureProbes& probes);

// A simulation file. Variables come in the order delX, delY, delZ, delT, source, TE, the maps with
// their probe lists (layer, wire, antenna); extra ones follow, and an extra one of an existing
// name replaces it in place. Names in omit are not written.
struct FixtureCase {
    double delX = 1e-3, delY = 1e-3, delZ = 1e-3, delT = 1e-12;
    std::vector<double> source = {0.0, 1.0, 0.0};
    double TE = 1.0;
    std::optional<FixtureMap> layer, wire, antenna;
    std::optional<FixtureProbes> layerProbes, wireProbes, antennaProbes;
    MatVariables extra;
    std::vector<std::string> omit;

    MatVariables variables() const;
};

// Writes the variables in order; throws std::runtime_error when libmatio fails.
void writeMatFile(const std::string& path, const MatVariables& variables,
                  MatFormat format = MatFormat::V5);
void writeMatFile(const std::string& path, const FixtureCase& fixture,
                  MatFormat format = MatFormat::V5);

}  // namespace testing_support
