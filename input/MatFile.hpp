#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "input/matreader/MatArray.hpp"
#include "input/matreader/MatFileReader.hpp"

// The program's view of a MAT-file over our own reader (input/matreader): an opened file, the
// variables got from it and views of the arrays inside them. The kinds of array and the outcomes
// of opening are the reader's own. A damaged file, or one of a format the reader refuses, ends
// the run with the reader's one-line message.

using matreader::ArrayKind;

// A few words for messages: "complex numbers", "a struct", ...
const char* describeKind(ArrayKind kind);

// The name of a struct field to look up, remembering where it was found last. The elements of an
// object map usually share one field order, so the next lookup tries that position first instead
// of scanning every field name.
class MatFieldName {
public:
    explicit MatFieldName(const char* name) : name_(name) {}
    const char* name() const { return name_; }

private:
    friend class MatArrayView;
    const char* name_;
    mutable std::size_t position_ = 0;
};

// A view of one array inside a variable: the variable itself, a cell element or a struct field.
// Valid only while the variable it belongs to is held; an empty view stands for "none".
class MatArrayView {
public:
    MatArrayView() = default;
    explicit operator bool() const { return array_ != nullptr; }

    // An empty view has no kind: test the view first. (It answers object, which every reader
    // refuses.)
    ArrayKind kind() const;
    int rank() const;
    // Extent of dimension i, rows first; 0 for i outside 0 .. rank() - 1.
    std::size_t extent(int i) const;
    // The number of elements, the product of the extents; false when the product overflows.
    bool count(std::size_t& n) const;

    // For kind() == numeric: the first n elements, column-major, converted to double. n must not
    // exceed the element count.
    void copyReals(double* out, std::size_t n) const;
    // For kind() == numeric with at least one element: the first element as a double.
    double firstReal() const;

    // For kind() == structure: the named field of struct element `element` (column-major, as
    // count() numbers them), or an empty view when the struct has no such field or no such
    // element.
    MatArrayView field(const MatFieldName& name, std::size_t element = 0) const;

    // For kind() == text: the text as UTF-8, cut to its first maxChars characters, terminated.
    // out must hold 4 * maxChars + 1 bytes. Returns the number of bytes written before the
    // terminator.
    std::size_t text(char* out, std::size_t maxChars) const;

private:
    friend class MatVariable;
    explicit MatArrayView(const matreader::MatArray* array) : array_(array) {}
    const matreader::MatArray* array_ = nullptr;
};

// A variable read from a file, owned by the caller until release() or its end of life.
class MatVariable {
public:
    MatVariable();
    ~MatVariable();
    MatVariable(MatVariable&& other) noexcept;
    MatVariable& operator=(MatVariable&& other) noexcept;
    MatVariable(const MatVariable&) = delete;
    MatVariable& operator=(const MatVariable&) = delete;

    explicit operator bool() const { return held_ != nullptr; }
    MatArrayView array() const;
    // Frees the variable with everything it holds; every view of it becomes invalid.
    void release();

    // For a cell array: hands element j, for j = 0, 1, ... in column-major order, to visit. The
    // view is valid only during the call; a slot the file left empty comes as an empty view.
    // Visits nothing unless the variable is a cell array.
    void forEachCellElement(
        const std::function<void(std::size_t j, MatArrayView element)>& visit) const;

    // For a variable got with getStreamed: hands its numbers to visit a chunk at a time, in
    // column-major order, first being the linear index of values[0]. The values are valid only
    // during the call. Visits nothing unless the variable is real numbers.
    void forEachNumberChunk(const std::function<void(std::size_t first, const double* values,
                                                     std::size_t count)>& visit) const;

private:
    friend class MatFile;
    // The variable's array and, for a cell array, the means to walk it from the file.
    struct Held;
    explicit MatVariable(std::unique_ptr<Held> held);
    std::unique_ptr<Held> held_;
};

// One opening of a MAT-file for reading.
class MatFile {
public:
    using OpenStatus = matreader::MatFileReader::OpenStatus;

    // Opens path read-only. On failure file stays empty and the status says why: cannotOpen,
    // notMatFile or octaveText (the other failures end the run). With cannotOpen and a reason
    // given, *reason is the system's errno (0 for a file that is not a regular file).
    static OpenStatus open(const char* path, std::unique_ptr<MatFile>& file, int* reason = nullptr);

    ~MatFile();
    MatFile(const MatFile&) = delete;
    MatFile& operator=(const MatFile&) = delete;

    // The variable of that name, or an empty one when the file has none.
    MatVariable get(const char* name);
    // Like get, but real numbers too stay in the file: the variable holds the kind, class and
    // dimensions only, and forEachNumberChunk streams the numbers.
    MatVariable getStreamed(const char* name);
    // Whether the file has a variable of that name; false too when looking for it fails.
    bool holds(const char* name);
    // Closes the file; false when the close fails. Later calls do nothing.
    bool close();
    // Which version of which file this opening reads (device, inode, size, modification time);
    // all zero once closed.
    matreader::FileStamp stamp() const;

private:
    // The variable's header, with the means to walk its cells (streamed false) or stream its
    // numbers (streamed true) from the file; empty when the file has none.
    MatVariable readHeader(const char* name, bool streamed);
    explicit MatFile(std::unique_ptr<matreader::MatFileReader> reader);
    std::unique_ptr<matreader::MatFileReader> reader_;
};
