// Files of random variables of every kind, written by libmatio for the differential test.
#include "MatioCorpus.hpp"

#include <matio.h>

#include <random>
#include <stdexcept>

namespace matreader_test {

namespace {

// One numeric class with the storage type that goes with it and the range its random values are
// drawn from.
struct NumericClass {
    matio_classes arrayClass;
    matio_types type;
    double low, high;
};

// The ranges stay inside what each type holds, and the 64-bit ones inside 2^53 (about 9.007e15),
// so that the whole numbers drawn there are exact as doubles too. numeric picks a row from 0 to 9
// and switches on its type, so a new row needs both of these changed.
const NumericClass kClasses[] = {
    {MAT_C_DOUBLE, MAT_T_DOUBLE, -1e6, 1e6},   {MAT_C_SINGLE, MAT_T_SINGLE, -1e3, 1e3},
    {MAT_C_INT8, MAT_T_INT8, -128, 127},       {MAT_C_UINT8, MAT_T_UINT8, 0, 255},
    {MAT_C_INT16, MAT_T_INT16, -32768, 32767}, {MAT_C_UINT16, MAT_T_UINT16, 0, 65535},
    {MAT_C_INT32, MAT_T_INT32, -2e9, 2e9},     {MAT_C_UINT32, MAT_T_UINT32, 0, 4e9},
    {MAT_C_INT64, MAT_T_INT64, -9e15, 9e15},   {MAT_C_UINT64, MAT_T_UINT64, 0, 9e15},
};

// Builds random libmatio variables from one seeded engine. The order of the draws matters: adding
// or moving one changes the variables that come after it for the same seed.
class Generator {
public:
    Generator(unsigned seed, bool hdf5) : rng_(seed), hdf5_(hdf5) {}

    matvar_t* variable(const char* name, int depth) {
        // From depth 3 on only picks 0 to 6 remain, which are all leaves, so the recursion ends: a
        // cell at depth 0 can hold one at depth 1 and that one another at depth 2, whose elements
        // are numbers, logicals or text. Before that, half the picks are numeric, and 8 and 9 both
        // give a struct.
        const int pick = uniform(0, depth >= 3 ? 6 : 9);
        if (pick <= 4) return numeric(name);
        if (pick == 5) return logical(name);
        if (pick == 6) return text(name);
        if (pick == 7) return cell(name, depth);
        return structure(name, depth);
    }

private:
    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    std::vector<std::size_t> dims(int maxExtent) {
        // One array in five gets a third dimension.
        std::vector<std::size_t> d(uniform(0, 4) == 0 ? 3 : 2);
        // An extent is 0 one time in six, so about 31% of the two-dimensional arrays (1 - 25/36)
        // are empty.
        for (auto& e : d)
            e = static_cast<std::size_t>(uniform(0, 5) == 0 ? 0 : uniform(1, maxExtent));
        return d;
    }
    static std::size_t numel(const std::vector<std::size_t>& d) {
        std::size_t n = 1;
        for (auto e : d) n *= e;
        return n;
    }

    // T must be the C++ type that c.type stands for, because libmatio takes the buffer as elements
    // of that type.
    template <typename T>
    matvar_t* filled(const char* name, const NumericClass& c, std::vector<std::size_t> d,
                     int flags) {
        std::vector<T> data(numel(d));
        std::uniform_real_distribution<double> value(c.low, c.high);
        for (auto& x : data) {
            double v = value(rng_);
            // The distribution leaves out its upper end, so rounding down gives -128 to 126 for
            // int8, and 0 or 1 for the range 0 to 1.999 that logical passes.
            if (c.arrayClass != MAT_C_DOUBLE && c.arrayClass != MAT_C_SINGLE) v = std::floor(v);
            // About one value in ten is the lower bound itself, which a plain draw from a wide
            // range would hardly hit.
            if (uniform(0, 9) == 0) v = c.low;
            x = static_cast<T>(v);
        }
        // Without MAT_F_DONT_COPY_DATA in flags libmatio copies the buffer, so data may go away on
        // return.
        return Mat_VarCreate(name, c.arrayClass, c.type, static_cast<int>(d.size()), d.data(),
                             data.empty() ? nullptr : data.data(), flags);
    }

    matvar_t* numeric(const char* name) {
        const NumericClass& c = kClasses[uniform(0, 9)];
        std::vector<std::size_t> d = dims(6);
        switch (c.type) {
            case MAT_T_DOUBLE:
                return filled<double>(name, c, d, 0);
            case MAT_T_SINGLE:
                return filled<float>(name, c, d, 0);
            case MAT_T_INT8:
                return filled<std::int8_t>(name, c, d, 0);
            case MAT_T_UINT8:
                return filled<std::uint8_t>(name, c, d, 0);
            case MAT_T_INT16:
                return filled<std::int16_t>(name, c, d, 0);
            case MAT_T_UINT16:
                return filled<std::uint16_t>(name, c, d, 0);
            case MAT_T_INT32:
                return filled<std::int32_t>(name, c, d, 0);
            case MAT_T_UINT32:
                return filled<std::uint32_t>(name, c, d, 0);
            case MAT_T_INT64:
                return filled<std::int64_t>(name, c, d, 0);
            default:
                return filled<std::uint64_t>(name, c, d, 0);
        }
    }

    matvar_t* logical(const char* name) {
        const NumericClass c{MAT_C_UINT8, MAT_T_UINT8, 0, 1.999};
        return filled<std::uint8_t>(name, c, dims(5), MAT_F_LOGICAL);
    }

    matvar_t* text(const char* name) {
        static const char* const words[] = {"DielectricECell",
                                            "PMLCell",
                                            "LorentzCell",
                                            "x",
                                            "",
                                            "a much longer piece of text with spaces"};
        std::string t = words[uniform(0, 5)];
        // The words are plain ASCII, so the byte count is also the character count. The empty word
        // becomes a 1 x 0 array without data.
        std::size_t d[2] = {1, t.size()};
        return Mat_VarCreate(name, MAT_C_CHAR, MAT_T_UTF8, 2, d, t.empty() ? nullptr : t.data(), 0);
    }

    matvar_t* cell(const char* name, int depth) {
        std::vector<std::size_t> d = dims(3);
        const std::size_t n = numel(d);
        std::vector<matvar_t*> elements(n + 1, nullptr);
        // Elements carry no name of their own. They belong to the cell once it is created and are
        // freed with it.
        for (std::size_t i = 0; i < n; ++i) elements[i] = variable(nullptr, depth + 1);
        return Mat_VarCreate(name, MAT_C_CELL, MAT_T_CELL, static_cast<int>(d.size()), d.data(),
                             n ? elements.data() : nullptr, 0);
    }

    matvar_t* structure(const char* name, int depth) {
        // One struct in four is an array of 2 or 3 elements; none is empty, so there is a value
        // for every field.
        std::vector<std::size_t> d = {
            1, static_cast<std::size_t>(uniform(0, 3) == 0 ? uniform(2, 3) : 1)};
        const int fields = uniform(1, 4);
        const std::size_t n = numel(d);
        std::vector<std::string> names;
        // The index keeps the names within a struct distinct, whether the short or the long form
        // is drawn.
        for (int f = 0; f < fields; ++f)
            names.push_back(uniform(0, 1) ? "f" + std::to_string(f)
                                          : "field_number_" + std::to_string(f));
        // Values go element by element with all fields of one together: with 3 fields, field 2 of
        // element 1 is at 1 * 3 + 2 = 5. The extra last entry stays null and ends the list, from
        // whose length libmatio works out the number of fields.
        std::vector<matvar_t*> values(n * fields + 1, nullptr);
        for (std::size_t e = 0; e < n; ++e) {
            for (int f = 0; f < fields; ++f)
                values[e * fields + f] = variable(names[f].c_str(), depth + 1);
        }
        return Mat_VarCreate(name, MAT_C_STRUCT, MAT_T_STRUCT, 2, d.data(), values.data(), 0);
    }

    std::mt19937 rng_;
    bool hdf5_;
};

}  // namespace

std::vector<std::string> writeMatioCorpus(const std::string& folder, int count, unsigned seed,
                                          bool compressed, bool hdf5) {
    std::vector<std::string> paths;
    // One generator serves all the files, so what a file holds depends on the seed and on the
    // files before it, not on count.
    Generator generate(seed, hdf5);
    for (int i = 0; i < count; ++i) {
        // hdf5 wins over compressed in the name, as it does in the format below. The seed is not
        // part of it, so a second call with the same folder and format uses the same paths.
        const std::string path = folder + "/matio_" +
                                 (hdf5         ? "v73"
                                  : compressed ? "v7"
                                               : "v5") +
                                 "_" + std::to_string(i) + ".mat";
        // v5 and v7 are the same format to libmatio; they differ only in the compression passed
        // for each variable.
        mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, hdf5 ? MAT_FT_MAT73 : MAT_FT_MAT5);
        if (mat == nullptr) throw std::runtime_error("libmatio cannot create " + path);
        const int variables = hdf5 ? 6 : 12;
        for (int v = 0; v < variables; ++v) {
            const std::string name = "var" + std::to_string(v);
            matvar_t* var = generate.variable(name.c_str(), 0);
            Mat_VarWrite(mat, var, compressed ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE);
            // This frees nested elements and fields as well, so nothing that generate built is
            // freed separately.
            Mat_VarFree(var);
        }
        Mat_Close(mat);
        paths.push_back(path);
    }
    return paths;
}

}  // namespace matreader_test
