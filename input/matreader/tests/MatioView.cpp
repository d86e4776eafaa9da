// What libmatio, the second opinion, reads from a file, as arrays comparable with this reader's.
#include "MatioView.hpp"

#include <matio.h>

#include <cstring>

#include "input/matreader/Text.hpp"

namespace matreader_test {

using matreader::ArrayKind;
using matreader::MatArray;

namespace {

// convert deals with cells, structs, text and the other special kinds before it asks for a name,
// so the default is only for a class not listed here.
const char* className(matio_classes c) {
    switch (c) {
        case MAT_C_DOUBLE:
            return "double";
        case MAT_C_SINGLE:
            return "single";
        case MAT_C_INT8:
            return "int8";
        case MAT_C_UINT8:
            return "uint8";
        case MAT_C_INT16:
            return "int16";
        case MAT_C_UINT16:
            return "uint16";
        case MAT_C_INT32:
            return "int32";
        case MAT_C_UINT32:
            return "uint32";
        case MAT_C_INT64:
            return "int64";
        case MAT_C_UINT64:
            return "uint64";
        default:
            return "double";
    }
}

// data must hold at least n elements of T. 64-bit integers beyond 2^53 are rounded to the nearest
// double.
template <typename T>
void appendAs(const void* data, std::size_t n, std::vector<double>& out) {
    const T* values = static_cast<const T*>(data);
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<double>(values[i]));
}

// Goes by the storage type of the buffer, not by the array's class. An unknown type returns false
// with out untouched, which convert reports as damage.
bool toDoubles(matio_types type, const void* data, std::size_t n, std::vector<double>& out) {
    switch (type) {
        case MAT_T_DOUBLE:
            appendAs<double>(data, n, out);
            return true;
        case MAT_T_SINGLE:
            appendAs<float>(data, n, out);
            return true;
        case MAT_T_INT8:
            appendAs<std::int8_t>(data, n, out);
            return true;
        case MAT_T_UINT8:
            appendAs<std::uint8_t>(data, n, out);
            return true;
        case MAT_T_INT16:
            appendAs<std::int16_t>(data, n, out);
            return true;
        case MAT_T_UINT16:
            appendAs<std::uint16_t>(data, n, out);
            return true;
        case MAT_T_INT32:
            appendAs<std::int32_t>(data, n, out);
            return true;
        case MAT_T_UINT32:
            appendAs<std::uint32_t>(data, n, out);
            return true;
        case MAT_T_INT64:
            appendAs<std::int64_t>(data, n, out);
            return true;
        case MAT_T_UINT64:
            appendAs<std::uint64_t>(data, n, out);
            return true;
        default:
            return false;
    }
}

// Copies a libmatio variable into out, calling itself for cell elements and struct fields. damaged
// is only ever set here, not cleared, so a hole at any depth reaches the caller, who must set it
// to false first.
void convert(const matvar_t* v, MatArray& out, bool& damaged) {
    out = MatArray();
    std::size_t numel = 1;
    for (int i = 0; i < v->rank; ++i) {
        out.dims.push_back(v->dims[i]);
        numel *= v->dims[i];
    }
    // Without dimensions the product above would still be 1, so numel has to be cleared along with
    // making the array 0 x 0.
    if (out.dims.empty()) out.dims = {0, 0}, numel = 0;
    // A single extent n becomes n x 1, which leaves numel as it is.
    if (out.dims.size() == 1) out.dims.push_back(1);
    switch (v->class_type) {
        case MAT_C_EMPTY:
            out.kind = ArrayKind::numeric;
            return;
        // For sparse, object, function and opaque variables only the kind and the dimensions are
        // filled in; their contents are not compared.
        case MAT_C_SPARSE:
            out.kind = ArrayKind::sparse;
            return;
        case MAT_C_OBJECT:
        case MAT_C_FUNCTION:
            out.kind = ArrayKind::object;
            return;
        case MAT_C_OPAQUE:
            out.kind = ArrayKind::opaque;
            return;
        case MAT_C_CHAR: {
            out.kind = ArrayKind::text;
            out.className = "char";
            // Complex text is reported by its kind alone, with className left at "char" and no
            // text.
            if (v->isComplex) {
                out.kind = ArrayKind::complex;
                return;
            }
            // Missing data counts as empty text here, not as damage.
            if (v->data == nullptr) return;
            const auto* bytes = static_cast<const unsigned char*>(v->data);
            // The storage type decides how the bytes are decoded. The length comes from nbytes,
            // not numel, as a character may take several bytes in UTF-8.
            switch (v->data_type) {
                case MAT_T_UTF8:
                    matreader::appendUtf8Checked(out.text, bytes, v->nbytes);
                    break;
                case MAT_T_INT8:
                case MAT_T_UINT8:
                    matreader::appendSingleByteText(out.text, bytes, v->nbytes);
                    break;
                case MAT_T_INT16:
                case MAT_T_UINT16:
                case MAT_T_UTF16: {
                    // Copying into a u16string gives properly aligned units. An odd last byte is
                    // dropped: 5 bytes make 2 units.
                    std::u16string units(v->nbytes / 2, u'\0');
                    std::memcpy(units.data(), bytes, units.size() * 2);
                    matreader::appendUtf16(out.text, units.data(), units.size());
                    break;
                }
                default:
                    // Other types are taken as one code point in every 4 bytes, and an incomplete
                    // last group is left out: 10 bytes give those at 0 and 4.
                    for (std::size_t i = 0; i + 4 <= v->nbytes; i += 4) {
                        std::uint32_t c;
                        std::memcpy(&c, bytes + i, 4);
                        matreader::appendUtf8(out.text, c);
                    }
            }
            return;
        }
        case MAT_C_CELL: {
            out.kind = ArrayKind::cell;
            out.className = "cell";
            for (std::size_t i = 0; i < numel; ++i) {
                matvar_t* element = Mat_VarGetCell(const_cast<matvar_t*>(v), static_cast<int>(i));
                // The slot is added before the null check, so a missing element leaves an empty
                // array in its place and the later ones keep their index.
                out.elements.emplace_back();
                if (element == nullptr) {
                    damaged = true;
                } else {
                    // The nested call fills the element's own vectors and does not grow this one,
                    // so the reference to back() stays valid throughout.
                    convert(element, out.elements.back(), damaged);
                }
            }
            return;
        }
        case MAT_C_STRUCT: {
            out.kind = ArrayKind::structure;
            out.className = "struct";
            const unsigned fields = Mat_VarGetNumberOfFields(const_cast<matvar_t*>(v));
            char* const* names = Mat_VarGetStructFieldnames(v);
            for (unsigned f = 0; f < fields; ++f) out.fieldNames.emplace_back(names[f]);
            // Fields vary fastest: two elements with fields a and b give a, b of the first, then
            // a, b of the second, so field f of element e is at e * fields + f.
            for (std::size_t e = 0; e < numel; ++e) {
                for (unsigned f = 0; f < fields; ++f) {
                    matvar_t* value = Mat_VarGetStructFieldByIndex(const_cast<matvar_t*>(v), f, e);
                    out.elements.emplace_back();
                    if (value == nullptr) {
                        damaged = true;
                    } else {
                        convert(value, out.elements.back(), damaged);
                    }
                }
            }
            return;
        }
        default:
            break;
    }
    out.kind = v->isComplex ? ArrayKind::complex : ArrayKind::numeric;
    // The logical flag goes before the class, since logicals are stored under a numeric class such
    // as uint8.
    out.className = v->isLogical ? "logical" : className(v->class_type);
    // Complex values are not copied, only their kind. Empty arrays leave here because they may
    // have no data, which the next line would take for damage.
    if (v->isComplex || numel == 0) return;
    if (v->data == nullptr || !toDoubles(v->data_type, v->data, numel, out.values)) damaged = true;
}

}  // namespace

MatioFile listWithMatio(const std::string& path) {
    MatioFile result;
    mat_t* mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
    if (mat == nullptr) return result;
    result.opened = true;
    result.version = Mat_GetVersion(mat);
    // Reads only the description of each variable, not its values, until libmatio returns null.
    // Each one is owned here and must be freed.
    while (matvar_t* info = Mat_VarReadNextInfo(mat)) {
        if (info->name != nullptr) result.names.emplace_back(info->name);
        Mat_VarFree(info);
    }
    Mat_Close(mat);
    return result;
}

// Also returns false when the file does not open. In both cases out keeps what it held and damaged
// is false.
bool readWithMatio(const std::string& path, const std::string& name, MatArray& out, bool& damaged) {
    damaged = false;
    mat_t* mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
    if (mat == nullptr) return false;
    matvar_t* v = Mat_VarRead(mat, name.c_str());
    if (v != nullptr) {
        // convert copies all it needs into out, so the variable can be freed right after it.
        convert(v, out, damaged);
        Mat_VarFree(v);
    }
    Mat_Close(mat);
    return v != nullptr;
}

}  // namespace matreader_test
