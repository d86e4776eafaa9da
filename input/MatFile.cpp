// The MAT-file layer over libmatio. This is the only file that sees libmatio's types; libmatio
// checks little of what it reads, so every size and pointer is checked here before it is used.
#include "input/MatFile.hpp"

#include <matio.h>

#include <cstdio>
#include <cstring>

namespace {

const matvar_t* asVar(const void* handle) { return static_cast<const matvar_t*>(handle); }

// libmatio is silent unless given a log function; its messages are diagnostics, not part of the
// program's log on standard output.
void logToStandardError(int, char* message) { std::fprintf(stderr, "libmatio: %s\n", message); }

void routeLibraryLog() {
    static const bool routed = [] {
        Mat_LogInitFunc("tavrel", logToStandardError);
        return true;
    }();
    (void)routed;
}

bool elementCount(const matvar_t* v, std::size_t& n) {
    if (v->rank <= 0 || v->dims == nullptr) {
        n = 0;
        return true;
    }
    std::size_t product = 1;
    for (int i = 0; i < v->rank; ++i) {
        if (__builtin_mul_overflow(product, v->dims[i], &product)) return false;
    }
    n = product;
    return true;
}

// The size in bytes of one element of a numeric class, 0 for any other class.
std::size_t numericElementSize(matio_classes c) {
    switch (c) {
        case MAT_C_DOUBLE:
        case MAT_C_INT64:
        case MAT_C_UINT64:
            return 8;
        case MAT_C_SINGLE:
        case MAT_C_INT32:
        case MAT_C_UINT32:
            return 4;
        case MAT_C_INT16:
        case MAT_C_UINT16:
            return 2;
        case MAT_C_INT8:
        case MAT_C_UINT8:
            return 1;
        default:
            return 0;
    }
}

// True when the variable's data block holds at least n entries of size bytes each.
bool holds(const matvar_t* v, std::size_t n, std::size_t size) {
    if (n == 0) return true;
    std::size_t bytes;
    if (__builtin_mul_overflow(n, size, &bytes)) return false;
    return v->data != nullptr && v->nbytes >= bytes;
}

template <class T>
void convert(const void* data, double* out, std::size_t n) {
    const T* values = static_cast<const T*>(data);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(values[i]);
}

// Appends code point c as UTF-8 at out; returns the bytes written.
std::size_t putUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from UTF-8 bytes at s (n bytes left); a byte that does not start a valid
// sequence is taken as the Latin-1 character of that value.
char32_t nextUtf8(const unsigned char* s, std::size_t n, std::size_t& used) {
    const unsigned char b = s[0];
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 0;
    if (len == 1 || len == 0 || len > n) {
        used = 1;
        return b;
    }
    char32_t c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[k] & 0xC0) != 0x80) {
            used = 1;
            return b;
        }
        c = (c << 6) | (s[k] & 0x3F);
    }
    used = len;
    return c;
}

char32_t nextUtf16(const std::uint16_t* s, std::size_t n, std::size_t& used) {
    const char32_t u = s[0];
    used = 1;
    if (u >= 0xD800 && u < 0xDC00) {
        if (n >= 2 && s[1] >= 0xDC00 && s[1] < 0xE000) {
            used = 2;
            return 0x10000 + ((u - 0xD800) << 10) + (s[1] - 0xDC00);
        }
        return kReplacement;
    }
    if (u >= 0xDC00 && u < 0xE000) return kReplacement;
    return u;
}

}  // namespace

const char* describeKind(MatKind kind) {
    switch (kind) {
        case MatKind::Numeric:
            return "real numbers";
        case MatKind::Complex:
            return "complex numbers";
        case MatKind::Sparse:
            return "a sparse matrix";
        case MatKind::Char:
            return "text";
        case MatKind::Struct:
            return "a struct";
        case MatKind::Cell:
            return "a cell array";
        case MatKind::StringObject:
            return "a string object (store text as char)";
        case MatKind::Other:
            return "an object of an unsupported class";
        case MatKind::Damaged:
            return "damaged data";
    }
    return "an unknown kind of value";
}

MatKind MatArray::kind() const {
    const matvar_t* v = asVar(handle_);
    if (v == nullptr) return MatKind::Damaged;
    std::size_t n;
    if (!elementCount(v, n)) return MatKind::Damaged;
    switch (v->class_type) {
        case MAT_C_CELL:
            return holds(v, n, sizeof(matvar_t*)) ? MatKind::Cell : MatKind::Damaged;
        case MAT_C_STRUCT:
            return MatKind::Struct;
        case MAT_C_CHAR:
            if (v->data_size != 1 && v->data_size != 2 && v->data_size != 4)
                return MatKind::Damaged;
            return holds(v, n, 1) ? MatKind::Char : MatKind::Damaged;
        case MAT_C_SPARSE:
            return MatKind::Sparse;
        case MAT_C_OPAQUE:
        case MAT_C_EMPTY:
            return MatKind::StringObject;
        case MAT_C_OBJECT:
        case MAT_C_FUNCTION:
            return MatKind::Other;
        default:
            break;
    }
    const std::size_t size = numericElementSize(v->class_type);
    if (size == 0) return MatKind::Other;
    if (v->isComplex) return MatKind::Complex;
    if (v->data_size != 0 && static_cast<std::size_t>(v->data_size) != size)
        return MatKind::Damaged;
    return holds(v, n, size) ? MatKind::Numeric : MatKind::Damaged;
}

int MatArray::rank() const {
    const matvar_t* v = asVar(handle_);
    return v != nullptr && v->dims != nullptr ? v->rank : 0;
}

std::size_t MatArray::extent(int i) const {
    const matvar_t* v = asVar(handle_);
    if (v == nullptr || v->dims == nullptr || i < 0 || i >= v->rank) return 0;
    return v->dims[i];
}

bool MatArray::count(std::size_t& n) const {
    const matvar_t* v = asVar(handle_);
    if (v == nullptr) {
        n = 0;
        return true;
    }
    return elementCount(v, n);
}

void MatArray::copyReals(double* out, std::size_t n) const {
    const matvar_t* v = asVar(handle_);
    if (n == 0) return;
    switch (v->class_type) {
        case MAT_C_DOUBLE:
            std::memcpy(out, v->data, n * sizeof(double));
            break;
        case MAT_C_SINGLE:
            convert<float>(v->data, out, n);
            break;
        case MAT_C_INT8:
            convert<std::int8_t>(v->data, out, n);
            break;
        case MAT_C_UINT8:
            convert<std::uint8_t>(v->data, out, n);
            break;
        case MAT_C_INT16:
            convert<std::int16_t>(v->data, out, n);
            break;
        case MAT_C_UINT16:
            convert<std::uint16_t>(v->data, out, n);
            break;
        case MAT_C_INT32:
            convert<std::int32_t>(v->data, out, n);
            break;
        case MAT_C_UINT32:
            convert<std::uint32_t>(v->data, out, n);
            break;
        case MAT_C_INT64:
            convert<std::int64_t>(v->data, out, n);
            break;
        case MAT_C_UINT64:
            convert<std::uint64_t>(v->data, out, n);
            break;
        default:
            break;
    }
}

double MatArray::firstReal() const {
    double value = 0.0;
    copyReals(&value, 1);
    return value;
}

MatArray MatArray::field(const MatFieldName& name) const {
    const matvar_t* v = asVar(handle_);
    if (v == nullptr || v->class_type != MAT_C_STRUCT) return MatArray();
    std::size_t n;
    if (!elementCount(v, n) || n == 0) return MatArray();
    const std::size_t fields = Mat_VarGetNumberOfFields(const_cast<matvar_t*>(v));
    if (fields == 0 || !holds(v, fields, sizeof(matvar_t*))) return MatArray();
    char* const* names = Mat_VarGetStructFieldnames(v);
    if (names == nullptr) return MatArray();
    matvar_t* const* element0 = static_cast<matvar_t* const*>(v->data);

    std::size_t at = name.position_;
    if (at >= fields || names[at] == nullptr || std::strcmp(names[at], name.name()) != 0) {
        at = fields;
        for (std::size_t f = 0; f < fields; ++f) {
            if (names[f] != nullptr && std::strcmp(names[f], name.name()) == 0) {
                at = f;
                break;
            }
        }
        if (at == fields) return MatArray();
        name.position_ = at;
    }
    return MatArray(element0[at]);
}

std::size_t MatArray::text(char* out, std::size_t maxChars) const {
    const matvar_t* v = asVar(handle_);
    std::size_t written = 0;
    if (v != nullptr && v->data != nullptr && v->data_size > 0) {
        const std::size_t unit = static_cast<std::size_t>(v->data_size);
        const std::size_t units = v->nbytes / unit;
        std::size_t i = 0;
        for (std::size_t chars = 0; chars < maxChars && i < units; ++chars) {
            std::size_t used = 1;
            char32_t c;
            if (unit == 1) {
                c = nextUtf8(static_cast<const unsigned char*>(v->data) + i, units - i, used);
            } else if (unit == 2) {
                c = nextUtf16(static_cast<const std::uint16_t*>(v->data) + i, units - i, used);
            } else {
                c = static_cast<const std::uint32_t*>(v->data)[i];
                if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = kReplacement;
            }
            i += used;
            written += putUtf8(c, out + written);
        }
    }
    out[written] = '\0';
    return written;
}

MatVariable& MatVariable::operator=(MatVariable&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

void MatVariable::release() {
    if (handle_ != nullptr) Mat_VarFree(static_cast<matvar_t*>(handle_));
    handle_ = nullptr;
}

void MatVariable::forEachCellElement(
    const std::function<void(std::size_t j, MatArray element)>& visit) const {
    if (array().kind() != MatKind::Cell) return;
    const matvar_t* v = asVar(handle_);
    std::size_t n = 0;
    elementCount(v, n);
    matvar_t* const* elements = static_cast<matvar_t* const*>(v->data);
    for (std::size_t j = 0; j < n; ++j) visit(j, MatArray(elements[j]));
}

MatFile::OpenStatus MatFile::open(const char* path, std::unique_ptr<MatFile>& file) {
    file.reset();
    // Octave's default save format is text; libmatio would try it as a version 4 file.
    if (std::FILE* raw = std::fopen(path, "rb")) {
        char head[20] = {};
        const std::size_t got = std::fread(head, 1, sizeof head - 1, raw);
        std::fclose(raw);
        static const char octaveText[] = "# Created by Octave";
        if (got >= sizeof octaveText - 1 &&
            std::memcmp(head, octaveText, sizeof octaveText - 1) == 0)
            return OpenStatus::OctaveText;
    }
    routeLibraryLog();
    mat_t* mat = Mat_Open(path, MAT_ACC_RDONLY);
    if (mat == nullptr) return OpenStatus::CannotOpen;
    file.reset(new MatFile(mat));
    return OpenStatus::Opened;
}

MatFile::~MatFile() { close(); }

MatVariable MatFile::get(const char* name) {
    if (handle_ == nullptr) return MatVariable();
    return MatVariable(Mat_VarRead(static_cast<mat_t*>(handle_), name));
}

bool MatFile::close() {
    if (handle_ == nullptr) return true;
    const int status = Mat_Close(static_cast<mat_t*>(handle_));
    handle_ = nullptr;
    return status == 0;
}
