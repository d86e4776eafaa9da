#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Read-only access to a MAT-file under our own names. Readers see opened files, variables and
// views of the arrays inside them; which library parses the file stays behind this interface.

// What an array holds, as far as the readers care.
enum class MatKind {
    Numeric,       // real numbers of any numeric class (double, single, integer, logical)
    Complex,       // numbers with an imaginary part
    Sparse,        // a sparse matrix
    Char,          // text
    Struct,        // a structure array
    Cell,          // a cell array
    StringObject,  // a string object or other class whose data cannot be read
    Other,         // function handles, class objects and the like
    Damaged,       // the file did not give the values the array claims to have
};

// A few words for messages: "complex numbers", "a char array", ...
const char* describeKind(MatKind kind);

// The name of a struct field to look up, remembering where it was found last. The elements of an
// object map usually share one field order, so the next lookup tries that position first instead
// of scanning every field name.
class MatFieldName {
public:
    explicit MatFieldName(const char* name) : name_(name) {}
    const char* name() const { return name_; }

private:
    friend class MatArray;
    const char* name_;
    mutable std::size_t position_ = 0;
};

// A view of one array inside a variable: the variable itself, a cell element or a struct field.
// Valid only while the variable it belongs to is held; an empty view stands for "none".
class MatArray {
public:
    MatArray() = default;
    explicit operator bool() const { return handle_ != nullptr; }

    MatKind kind() const;
    int rank() const;
    // Extent of dimension i, rows first; 0 for i outside 0 .. rank() - 1.
    std::size_t extent(int i) const;
    // The number of elements, the product of the extents; false when the product overflows.
    bool count(std::size_t& n) const;

    // For kind() == Numeric: the first n elements, column-major, converted to double. n must not
    // exceed the element count.
    void copyReals(double* out, std::size_t n) const;
    // For kind() == Numeric with at least one element: the first element as a double.
    double firstReal() const;

    // For kind() == Struct: the named field of element 0, or an empty view when the struct has no
    // such field or no element.
    MatArray field(const MatFieldName& name) const;

    // For kind() == Char: the text as UTF-8, cut to its first maxChars characters, terminated.
    // out must hold 4 * maxChars + 1 bytes. Returns the number of bytes written before the
    // terminator.
    std::size_t text(char* out, std::size_t maxChars) const;

private:
    friend class MatVariable;
    explicit MatArray(const void* handle) : handle_(handle) {}
    const void* handle_ = nullptr;
};

// A variable read from a file, owned by the caller until release() or its end of life.
class MatVariable {
public:
    MatVariable() = default;
    ~MatVariable() { release(); }
    MatVariable(MatVariable&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    MatVariable& operator=(MatVariable&& other) noexcept;
    MatVariable(const MatVariable&) = delete;
    MatVariable& operator=(const MatVariable&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    MatArray array() const { return MatArray(handle_); }
    // Frees the variable with everything it holds; every view of it becomes invalid.
    void release();

    // For a cell array: hands element j, for j = 0, 1, ... in column-major order, to visit. The
    // view is valid only during the call; a slot the file left empty comes as an empty view.
    // Visits nothing unless the variable is a cell array.
    void forEachCellElement(
        const std::function<void(std::size_t j, MatArray element)>& visit) const;

private:
    friend class MatFile;
    explicit MatVariable(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

// One opening of a MAT-file for reading.
class MatFile {
public:
    enum class OpenStatus { Opened, CannotOpen, OctaveText };

    // Opens path read-only. On failure file stays empty and the status says why.
    static OpenStatus open(const char* path, std::unique_ptr<MatFile>& file);

    ~MatFile();
    MatFile(const MatFile&) = delete;
    MatFile& operator=(const MatFile&) = delete;

    // The variable of that name, or an empty one when the file has none.
    MatVariable get(const char* name);
    // Closes the file; false when the library reports a failure. Later calls do nothing.
    bool close();

private:
    explicit MatFile(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};
