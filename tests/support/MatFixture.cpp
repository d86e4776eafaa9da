// Writes the tests' MAT-files, values and whole simulation files, with libmatio's writer.
#include "support/MatFixture.hpp"

#include <matio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

namespace testing_support {

// Turns descriptions of values held in memory into MAT-files. The static makers each fill the
// members their kind uses, and object maps and whole cases are first flattened into such values,
// so all data reaches disk by one path. writeMatFile walks the ordered variable list, build turns
// each value recursively into a libmatio tree, and that tree is written and freed before the next
// one is built. Until then the list is plain data, which lets a test replace or erase variables
// between variables() and writeMatFile. Callers must keep extents and value counts in step.
MatValue::MatValue() = default;

MatValue MatValue::scalar(double value, NumClass c) { return matrix({1, 1}, {value}, c); }

// Values run down the columns: with dims {2, 3}, values[2] is row 0 of column 1. The product of
// dims must equal the number of values, because build passes libmatio a bare pointer and the
// extents decide how much is read from it.
MatValue MatValue::matrix(std::vector<std::size_t> dims, std::vector<double> values, NumClass c) {
    MatValue v;
    v.kind = Kind::Numeric;
    v.numClass = c;
    v.dims = std::move(dims);
    v.values = std::move(values);
    return v;
}

MatValue MatValue::row(std::vector<double> values, NumClass c) {
    // Taken before the move, after which values may be empty and the row would come out as 1 by 0.
    const std::size_t n = values.size();
    return matrix({1, n}, std::move(values), c);
}

MatValue MatValue::str(std::string text) {
    MatValue v;
    v.kind = Kind::Text;
    // Measured before text is moved away. The unit is bytes, so a letter that takes two bytes in
    // UTF-8 counts as 2.
    v.dims = {1, text.size()};
    v.text = std::move(text);
    return v;
}

MatValue MatValue::str16(std::u16string text) {
    MatValue v;
    v.kind = Kind::Text16;
    // Counts code units, so a character stored as a surrogate pair takes two columns.
    v.dims = {1, text.size()};
    v.text16 = std::move(text);
    return v;
}

MatValue MatValue::structure(Fields fields) {
    MatValue v;
    v.kind = Kind::Struct;
    v.dims = {1, 1};
    v.fields = std::move(fields);
    return v;
}

// Each element becomes a 1 by 1 struct with its own list of fields, and the lists may differ. They
// are merged into one set of names only when build writes the array.
MatValue MatValue::structArray(std::vector<std::size_t> dims, std::vector<Fields> elements) {
    MatValue v;
    v.kind = Kind::StructArray;
    v.dims = std::move(dims);
    for (Fields& fields : elements) v.elements.push_back(structure(std::move(fields)));
    return v;
}

MatValue MatValue::cell(std::vector<std::size_t> dims, std::vector<MatValue> elements) {
    MatValue v;
    v.kind = Kind::Cell;
    v.dims = std::move(dims);
    v.elements = std::move(elements);
    return v;
}

// re and im must both hold as many numbers as dims spans, since build passes them on as two bare
// pointers under the same extents.
MatValue MatValue::complex(std::vector<std::size_t> dims, std::vector<double> re,
                           std::vector<double> im) {
    MatValue v;
    v.kind = Kind::Complex;
    v.dims = std::move(dims);
    v.values = std::move(re);
    v.imag = std::move(im);
    return v;
}

// Takes the full rows by columns array, zeros included. build drops the zeros and works out the
// compressed columns.
MatValue MatValue::sparse(std::vector<std::size_t> dims, std::vector<double> dense) {
    MatValue v;
    v.kind = Kind::Sparse;
    v.dims = std::move(dims);
    v.values = std::move(dense);
    return v;
}

// Has no extents or data. build skips it inside a cell array and throws std::logic_error for it
// anywhere else.
MatValue MatValue::emptySlot() {
    MatValue v;
    v.kind = Kind::EmptySlot;
    return v;
}

// The reference points into the fields vector, so a later setField that appends, or an eraseField,
// can leave it dangling.
MatValue& MatValue::field(const std::string& name) {
    for (auto& f : fields)
        if (f.first == name) return f.second;
    throw std::logic_error("no field " + name);
}

// Replacing in place keeps the field's position, and with it the order in which the names are
// written.
void MatValue::setField(const std::string& name, MatValue value) {
    for (auto& f : fields)
        if (f.first == name) {
            f.second = std::move(value);
            return;
        }
    fields.emplace_back(name, std::move(value));
}

void MatValue::eraseField(const std::string& name) {
    std::erase_if(fields, [&name](const auto& f) { return f.first == name; });
}

// Like field(), this returns a reference into a vector: finish using it before adding or erasing
// variables.
MatValue& variable(MatVariables& variables, const std::string& name) {
    for (auto& v : variables)
        if (v.first == name) return v.second;
    throw std::logic_error("no variable " + name);
}

void setVariable(MatVariables& variables, const std::string& name, MatValue value) {
    for (auto& v : variables)
        if (v.first == name) {
            v.second = std::move(value);
            return;
        }
    variables.emplace_back(name, std::move(value));
}

void eraseVariable(MatVariables& variables, const std::string& name) {
    std::erase_if(variables, [&name](const auto& v) { return v.first == name; });
}

// Works on copies, so the same cell can be changed and turned into a value again.
MatValue FixtureCell::value() const {
    MatValue::Fields all{{"type", MatValue::str(type)}};
    all.insert(all.end(), fields.begin(), fields.end());
    return MatValue::structure(std::move(all));
}

FixtureCell dielectricCell(double epsr) {
    return {"DielectricECell", {{"epsr", MatValue::scalar(epsr)}}};
}

FixtureCell pmlCell(double Sx, double Sy, double Sz, double Kx, double Ky, double Kz, double epsr) {
    return {"PMLCell",
            {{"Sx", MatValue::scalar(Sx)},
             {"Sy", MatValue::scalar(Sy)},
             {"Sz", MatValue::scalar(Sz)},
             {"Kx", MatValue::scalar(Kx)},
             {"Ky", MatValue::scalar(Ky)},
             {"Kz", MatValue::scalar(Kz)},
             {"epsr", MatValue::scalar(epsr)}}};
}

// numPoles is stored as given and not derived from the three rows, so a case can state a count
// that differs from their lengths.
FixtureCell lorentzCell(double numPoles, std::vector<double> plasmon,
                        std::vector<double> oscillator, std::vector<double> damping) {
    return {"LorentzCell",
            {{"numPoles", MatValue::scalar(numPoles)},
             {"plasmon", MatValue::row(std::move(plasmon))},
             {"oscillator", MatValue::row(std::move(oscillator))},
             {"damping", MatValue::row(std::move(damping))}}};
}

FixtureMap FixtureMap::uniform(std::int32_t nx, std::int32_t ny, std::int32_t nz,
                               const FixtureCell& cell) {
    FixtureMap map;
    map.nx = nx;
    map.ny = ny;
    map.nz = nz;
    // The cast makes the whole product size_t arithmetic instead of 32-bit int. Extents must not
    // be negative, or they would wrap to huge counts; 8, 1, 8 gives 64 copies of cell.
    map.cells.assign(static_cast<std::size_t>(nx) * ny * nz, cell);
    return map;
}

// In a 2 by 2 by 2 map, (1, 0, 1) is element 1 + 2 * (0 + 2 * 1) = 5. Only this final position is
// range-checked, so each coordinate must itself stay below its extent.
FixtureCell& FixtureMap::at(std::int32_t x, std::int32_t y, std::int32_t z) {
    return cells.at(static_cast<std::size_t>(x) +
                    static_cast<std::size_t>(nx) *
                        (static_cast<std::size_t>(y) + static_cast<std::size_t>(ny) * z));
}

MatValue FixtureMap::value() const {
    std::vector<MatValue> elements;
    elements.reserve(cells.size());
    // The x-fastest order of cells is already the column-major order a cell array needs, so
    // nothing is rearranged.
    for (const FixtureCell& c : cells) elements.push_back(c.value());
    return MatValue::cell(
        {static_cast<std::size_t>(nx), static_cast<std::size_t>(ny), static_cast<std::size_t>(nz)},
        std::move(elements));
}

namespace {

// What tells two cells apart: their type and every field's name and values, exactly.
std::string keyOf(const FixtureCell& cell) {
    std::string key = cell.type;
    // The longest finite double in this format takes 24 characters, so with the comma and the
    // terminator it fits.
    char number[32];
    for (const auto& [name, value] : cell.fields) {
        key += "|" + name + ":" + value.text;
        for (double v : value.values) {
            // Hexadecimal output loses no bits, so two doubles that differ only in the last place
            // still give different keys. A rounded decimal could merge them into one material.
            std::snprintf(number, sizeof number, "%a,", v);
            key += number;
        }
    }
    return key;
}

}  // namespace

// One pass numbers each distinct cell when it is first met: cells A, B, A, C give materials A, B,
// C and index 1, 2, 1, 3. Class c must be able to hold the number of materials, at most 255 for
// UInt8, because the positions are converted to it without a range check.
void setCompactMap(MatVariables& variables, const std::string& name, const FixtureMap& map,
                   MatValue::NumClass c) {
    std::map<std::string, std::size_t> positions;
    std::vector<MatValue> materials;
    std::vector<double> index;
    index.reserve(map.cells.size());
    for (const FixtureCell& cell : map.cells) {
        // try_emplace leaves a known key alone, so the next free number goes only to a new cell.
        // Its material is appended at the same moment, which keeps number n equal to materials[n -
        // 1].
        const auto [at, added] = positions.try_emplace(keyOf(cell), materials.size() + 1);
        if (added) materials.push_back(cell.value());
        index.push_back(static_cast<double>(at->second));
    }
    // Saved first because the call below both needs this extent and moves materials away, and the
    // order in which arguments are evaluated is not fixed.
    const std::size_t k = materials.size();
    MatVariables compact = {{name + "_materials", MatValue::cell({k, 1}, std::move(materials))},
                            {name + "_index", MatValue::matrix({static_cast<std::size_t>(map.nx),
                                                                static_cast<std::size_t>(map.ny),
                                                                static_cast<std::size_t>(map.nz)},
                                                               std::move(index), c)}};
    auto at = std::find_if(variables.begin(), variables.end(),
                           [&](const auto& v) { return v.first == name; });
    // erase returns the position after the removed map, so the pair lands exactly where the map
    // stood. When there was none, at is already end() and the pair is appended.
    if (at != variables.end()) at = variables.erase(at);
    variables.insert(at, compact.begin(), compact.end());
}

// Probes (1, 0, 1) and (3, 0, 3) become the values 1, 0, 1, 3, 0, 3, two columns of three. An
// empty list gives a 3 by 0 matrix.
MatValue probeMatrix(const FixtureProbes& probes) {
    std::vector<double> values;
    for (const auto& p : probes) values.insert(values.end(), p.begin(), p.end());
    return MatValue::matrix({3, probes.size()}, std::move(values));
}

// The order of the steps matters: extra comes after the standard variables so that it can replace
// them, and omit comes last, so a name in both is left out.
MatVariables FixtureCase::variables() const {
    MatVariables vars{{"delX", MatValue::scalar(delX)},  {"delY", MatValue::scalar(delY)},
                      {"delZ", MatValue::scalar(delZ)},  {"delT", MatValue::scalar(delT)},
                      {"source", MatValue::row(source)}, {"TE", MatValue::scalar(TE)}};
    // The map and its probe list are tested separately, so a case can hold either one without the
    // other.
    const auto addWorld = [&vars](const char* name, const std::optional<FixtureMap>& map,
                                  const std::optional<FixtureProbes>& probes) {
        if (map) vars.emplace_back(name, map->value());
        if (probes) vars.emplace_back(std::string(name) + "_outputIndices", probeMatrix(*probes));
    };
    addWorld("objectMap2DLayer", layer, layerProbes);
    addWorld("objectMap2DWire", wire, wireProbes);
    addWorld("objectMap3D", antenna, antennaProbes);
    for (const auto& [name, value] : extra) setVariable(vars, name, value);
    for (const auto& name : omit) eraseVariable(vars, name);
    return vars;
}

namespace {

// libmatio is told both the class of the array and the type of the data handed over. Keeping them
// paired here makes them agree with the bytes that encode produces.
struct ClassInfo {
    matio_classes cls;
    matio_types type;
    std::size_t size;
};

ClassInfo classInfo(MatValue::NumClass c) {
    using C = MatValue::NumClass;
    switch (c) {
        case C::Double:
            return {MAT_C_DOUBLE, MAT_T_DOUBLE, 8};
        case C::Single:
            return {MAT_C_SINGLE, MAT_T_SINGLE, 4};
        case C::Int8:
            return {MAT_C_INT8, MAT_T_INT8, 1};
        case C::UInt8:
            return {MAT_C_UINT8, MAT_T_UINT8, 1};
        case C::Int16:
            return {MAT_C_INT16, MAT_T_INT16, 2};
        case C::UInt16:
            return {MAT_C_UINT16, MAT_T_UINT16, 2};
        case C::Int32:
            return {MAT_C_INT32, MAT_T_INT32, 4};
        case C::UInt32:
            return {MAT_C_UINT32, MAT_T_UINT32, 4};
        case C::Int64:
            return {MAT_C_INT64, MAT_T_INT64, 8};
        case C::UInt64:
            return {MAT_C_UINT64, MAT_T_UINT64, 8};
        case C::Logical:
            // Logical values are stored as unsigned bytes; what sets them apart from UInt8 is the
            // flag that build adds.
            return {MAT_C_UINT8, MAT_T_UINT8, 1};
    }
    throw std::logic_error("unknown numeric class");
}

template <class T>
void store(const std::vector<double>& values, std::vector<unsigned char>& bytes) {
    bytes.resize(values.size() * sizeof(T));
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Conversion to an integer type drops the fraction, so 2.9 becomes 2. The value must fit
        // T, because an out-of-range conversion is undefined. 64-bit integers come from doubles
        // too, so above 2^53 not every one can be given.
        const T v = static_cast<T>(values[i]);
        std::memcpy(bytes.data() + i * sizeof(T), &v, sizeof(T));
    }
}

// The element width chosen here must match the type that classInfo returns for the same class, or
// libmatio would read the buffer with the wrong stride. A new class needs a case in both switches.
std::vector<unsigned char> encode(const std::vector<double>& values, MatValue::NumClass c) {
    using C = MatValue::NumClass;
    std::vector<unsigned char> bytes;
    switch (c) {
        case C::Double:
            store<double>(values, bytes);
            break;
        case C::Single:
            store<float>(values, bytes);
            break;
        case C::Int8:
            store<std::int8_t>(values, bytes);
            break;
        case C::UInt8:
        case C::Logical:
            store<std::uint8_t>(values, bytes);
            break;
        case C::Int16:
            store<std::int16_t>(values, bytes);
            break;
        case C::UInt16:
            store<std::uint16_t>(values, bytes);
            break;
        case C::Int32:
            store<std::int32_t>(values, bytes);
            break;
        case C::UInt32:
            store<std::uint32_t>(values, bytes);
            break;
        case C::Int64:
            store<std::int64_t>(values, bytes);
            break;
        case C::UInt64:
            store<std::uint64_t>(values, bytes);
            break;
    }
    return bytes;
}

// Lets build wrap each creating call in place; label supplies the name for the message.
matvar_t* checked(matvar_t* v, const std::string& name) {
    if (v == nullptr) throw std::runtime_error("libmatio could not create variable " + name);
    return v;
}

// Builds the libmatio tree of one value; the caller owns it. name is null inside cells.
matvar_t* build(const char* name, const MatValue& value) {
    const std::string label = name != nullptr ? name : "(element)";
    std::vector<std::size_t> dims = value.dims;
    const int rank = static_cast<int>(dims.size());
    switch (value.kind) {
        case MatValue::Kind::Numeric: {
            const ClassInfo info = classInfo(value.numClass);
            // This buffer need only last through the call: without the flag that forbids it,
            // Mat_VarCreate copies the data.
            std::vector<unsigned char> bytes = encode(value.values, value.numClass);
            const int flags = value.numClass == MatValue::NumClass::Logical ? MAT_F_LOGICAL : 0;
            return checked(Mat_VarCreate(name, info.cls, info.type, rank, dims.data(),
                                         bytes.empty() ? nullptr : bytes.data(), flags),
                           label);
        }
        case MatValue::Kind::Text: {
            // Written as UTF-8: libmatio's compressed writer misreads 8-bit text stored otherwise.
            std::string text = value.text;
            return checked(Mat_VarCreate(name, MAT_C_CHAR, MAT_T_UTF8, rank, dims.data(),
                                         text.empty() ? nullptr : text.data(), 0),
                           label);
        }
        case MatValue::Kind::Text16: {
            std::u16string text = value.text16;
            return checked(Mat_VarCreate(name, MAT_C_CHAR, MAT_T_UINT16, rank, dims.data(),
                                         text.empty() ? nullptr : text.data(), 0),
                           label);
        }
        case MatValue::Kind::Struct: {
            std::vector<const char*> names;
            for (const auto& f : value.fields) names.push_back(f.first.c_str());
            // No count is passed to libmatio, so this null pointer marks the end of the names,
            // also for a struct with no fields.
            names.push_back(nullptr);
            matvar_t* s =
                checked(Mat_VarCreateStruct2(name, rank, dims.data(), names.data()), label);
            // Each child belongs to the struct once it is set, so freeing the root later frees the
            // whole tree.
            for (std::size_t i = 0; i < value.fields.size(); ++i)
                Mat_VarSetStructFieldByIndex(
                    s, i, 0, build(value.fields[i].first.c_str(), value.fields[i].second));
            return s;
        }
        case MatValue::Kind::StructArray: {
            // A linear search keeps the names in the order first met, which a sorted set would
            // lose: elements with fields b, a and then a, c give b, a, c.
            std::vector<std::string> fieldNames;
            for (const MatValue& e : value.elements)
                for (const auto& f : e.fields)
                    if (std::find(fieldNames.begin(), fieldNames.end(), f.first) ==
                        fieldNames.end())
                        fieldNames.push_back(f.first);
            std::vector<const char*> names;
            for (const auto& f : fieldNames) names.push_back(f.c_str());
            names.push_back(nullptr);
            matvar_t* s =
                checked(Mat_VarCreateStruct2(name, rank, dims.data(), names.data()), label);
            const MatValue empty = MatValue::matrix({0, 0}, {});
            for (std::size_t e = 0; e < value.elements.size(); ++e) {
                for (std::size_t i = 0; i < fieldNames.size(); ++i) {
                    // Starts at the filler and moves to the element's own value if it has one, so
                    // every slot is set. With elements {a} and {b}, slot b of the first holds a 0
                    // by 0 double.
                    const MatValue* given = &empty;
                    for (const auto& f : value.elements[e].fields)
                        if (f.first == fieldNames[i]) given = &f.second;
                    Mat_VarSetStructFieldByIndex(s, i, e, build(fieldNames[i].c_str(), *given));
                }
            }
            return s;
        }
        case MatValue::Kind::Cell: {
            matvar_t* c = checked(
                Mat_VarCreate(name, MAT_C_CELL, MAT_T_CELL, rank, dims.data(), nullptr, 0), label);
            for (std::size_t j = 0; j < value.elements.size(); ++j) {
                // Leaves the slot as Mat_VarCreate made it, while j still advances, so later
                // elements keep their positions.
                if (value.elements[j].kind == MatValue::Kind::EmptySlot) continue;
                Mat_VarSetCell(c, static_cast<int>(j), build(nullptr, value.elements[j]));
            }
            return c;
        }
        case MatValue::Kind::Complex: {
            // value is const, but the split structure wants mutable pointers, hence the copies.
            std::vector<double> re = value.values, im = value.imag;
            mat_complex_split_t split{re.data(), im.data()};
            return checked(Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, rank, dims.data(),
                                         &split, MAT_F_COMPLEX),
                           label);
        }
        case MatValue::Kind::Sparse: {
            // Needs two extents; at() throws std::out_of_range when there are fewer.
            const std::size_t rows = dims.at(0), cols = dims.at(1);
            // jc[c] counts the nonzeros before column c, so column c owns the entries from jc[c]
            // up to jc[c + 1]. The dense 2 by 2 values 5, 0, 0, 7 give ir 0, 1, data 5, 7 and jc
            // 0, 1, 2.
            std::vector<mat_uint32_t> ir, jc{0};
            std::vector<double> data;
            for (std::size_t c = 0; c < cols; ++c) {
                for (std::size_t r = 0; r < rows; ++r) {
                    const double v = value.values.at(r + rows * c);
                    // NaN compares unequal to zero and is kept, while negative zero is dropped.
                    if (v != 0.0) {
                        ir.push_back(static_cast<mat_uint32_t>(r));
                        data.push_back(v);
                    }
                }
                // Added for an empty column too, repeating the last count, so that jc ends with
                // cols + 1 entries.
                jc.push_back(static_cast<mat_uint32_t>(ir.size()));
            }
            mat_sparse_t sparse{};
            sparse.nzmax = static_cast<mat_uint32_t>(ir.size());
            sparse.ir = ir.data();
            sparse.nir = static_cast<mat_uint32_t>(ir.size());
            sparse.jc = jc.data();
            sparse.njc = static_cast<mat_uint32_t>(jc.size());
            sparse.ndata = static_cast<mat_uint32_t>(data.size());
            sparse.data = data.data();
            return checked(
                Mat_VarCreate(name, MAT_C_SPARSE, MAT_T_DOUBLE, rank, dims.data(), &sparse, 0),
                label);
        }
        case MatValue::Kind::EmptySlot:
            break;
    }
    // Reached when an empty slot is a variable or a struct field, since the cell case skips its
    // own.
    throw std::logic_error("an empty slot stands only inside a cell array");
}

}  // namespace

void writeMatFile(const std::string& path, const MatVariables& variables, MatFormat format) {
    // Plain and compressed files share the v5 container and differ only in the compression passed
    // with each variable.
    const mat_ft version = format == MatFormat::V73 ? MAT_FT_MAT73 : MAT_FT_MAT5;
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, version);
    if (mat == nullptr) throw std::runtime_error("libmatio could not create " + path);
    const matio_compression compression =
        format == MatFormat::V7Compressed ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE;
    for (const auto& [name, value] : variables) {
        matvar_t* v = build(name.c_str(), value);
        const int status = Mat_VarWrite(mat, v, compression);
        // Freed before the status is looked at, so the tree is released on the failing path as
        // well.
        Mat_VarFree(v);
        if (status != 0) {
            // mat is a raw handle that no destructor closes, so it must be closed before the
            // throw.
            Mat_Close(mat);
            throw std::runtime_error("libmatio could not write " + name + " to " + path);
        }
    }
    // Closing can fail as well, and a file that was not finished must not pass for a good one.
    if (Mat_Close(mat) != 0) throw std::runtime_error("libmatio could not close " + path);
}

void writeMatFile(const std::string& path, const FixtureCase& fixture, MatFormat format) {
    writeMatFile(path, fixture.variables(), format);
}

}  // namespace testing_support
