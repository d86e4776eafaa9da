// The MAT-file layer (input/MatFile.hpp) over the project's own reader.
// A cell array is not read when it is got: get() keeps its dimensions only, and
// forEachCellElement() streams its elements one at a time from the file. Every other variable is
// read whole. A damaged file ends the run with the reader's one-line message.
#include <cstring>
#include <string>

#include "common/Fatal.hpp"
#include "input/MatFile.hpp"
#include "input/matreader/MatFileReader.hpp"

namespace {

using matreader::ArrayKind;
using Reader = matreader::MatFileReader;

// What a MatVariable holds: the variable itself, or, for a cell array, its header and the means to
// walk it. Its handle points to the array part, which is what the views of MatArray read.
struct Held : matreader::MatArray {
    // Borrowed, not owned: the reader belongs to the MatFile, whose close() deletes it. A cell
    // array must therefore be walked before its file is closed or destroyed.
    Reader* reader = nullptr;  // set for a cell array that is walked on demand
    // The walk starts from the file again, so the variable has to be found a second time by this
    // name.
    std::string name;
};

// Takes exactly the reverse way of handleOf(): void* to the MatArray part, then down to Held. A
// void* has to be cast back to the type it was made from, so both functions must change together.
Held* asHeld(void* handle) { return static_cast<Held*>(static_cast<matreader::MatArray*>(handle)); }
void* handleOf(Held* held) { return static_cast<matreader::MatArray*>(held); }

const matreader::MatArray* asArray(const void* handle) {
    return static_cast<const matreader::MatArray*>(handle);
}

// Marked as not returning, which is why the switch cases in open() and get() that end here need no
// break.
[[noreturn]] void failWith(const std::string& message) {
    fatal("%s. Exiting...\n", message.c_str());
}

}  // namespace

// The switch has no default, so a compiler that checks switches over enumerations can point out a
// kind added later. The last return serves a value outside the enumeration.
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
    const matreader::MatArray* a = asArray(handle_);
    if (a == nullptr) return MatKind::Damaged;
    switch (a->kind) {
        case ArrayKind::numeric:
            return MatKind::Numeric;
        case ArrayKind::text:
            return MatKind::Char;
        case ArrayKind::cell:
            return MatKind::Cell;
        case ArrayKind::structure:
            return MatKind::Struct;
        case ArrayKind::complex:
            return MatKind::Complex;
        case ArrayKind::sparse:
            return MatKind::Sparse;
        case ArrayKind::opaque:
            return MatKind::StringObject;
        case ArrayKind::object:
            return MatKind::Other;
    }
    return MatKind::Other;
}

int MatArray::rank() const {
    const matreader::MatArray* a = asArray(handle_);
    return a == nullptr ? 0 : static_cast<int>(a->dims.size());
}

// An index outside the dimensions gives 0, not 1. For dims 3x1x2, extent(2) is 2 and extent(3) is
// 0, so a caller that treats missing dimensions as 1 must ask rank() first.
std::size_t MatArray::extent(int i) const {
    const matreader::MatArray* a = asArray(handle_);
    if (a == nullptr || i < 0 || static_cast<std::size_t>(i) >= a->dims.size()) return 0;
    return a->dims[static_cast<std::size_t>(i)];
}

// Nothing can fail here: the result is true even without a handle, with n set to 0.
bool MatArray::count(std::size_t& n) const {
    const matreader::MatArray* a = asArray(handle_);
    n = a == nullptr ? 0 : a->numel();  // the reader checked the product for overflow
    return true;
}

// Copies no more than is stored and leaves the rest of out untouched: n = 10 with 4 values writes
// 32 bytes. With n == 0 out is not used at all.
void MatArray::copyReals(double* out, std::size_t n) const {
    const matreader::MatArray* a = asArray(handle_);
    if (a == nullptr || n == 0) return;
    std::memcpy(out, a->values.data(), std::min(n, a->values.size()) * sizeof(double));
}

// An array without values gives 0.0, which a caller can't tell from a stored zero.
double MatArray::firstReal() const {
    const matreader::MatArray* a = asArray(handle_);
    return a == nullptr || a->values.empty() ? 0.0 : a->values[0];
}

// The view returned points into this array's elements, so it must not outlive them. A value that
// is no struct, a struct array of size 0 and an unknown name give an empty view.
MatArray MatArray::field(const MatFieldName& name) const {
    const matreader::MatArray* a = asArray(handle_);
    if (a == nullptr || a->kind != ArrayKind::structure || a->numel() == 0) return MatArray();
    const auto& names = a->fieldNames;
    // Object-map elements share one field order: try where the name was found last first.
    std::size_t at = name.position_;
    // The remembered position is only a hint: it is checked against the size first, then against
    // the name. If it was 2 and this struct has two fields, the search below runs instead.
    if (at >= names.size() || names[at] != name.name()) {
        at = names.size();
        for (std::size_t f = 0; f < names.size(); ++f) {
            if (names[f] == name.name()) {
                at = f;
                break;
            }
        }
        if (at == names.size()) return MatArray();
        name.position_ = at;
    }
    // The index is that of the field alone, so for a struct array the view is of the first
    // struct's field.
    return at < a->elements.size() ? MatArray(&a->elements[at]) : MatArray();
}

// maxChars counts characters, while the result counts bytes without the terminator. As a UTF-8
// character takes up to 4 bytes, out needs room for 4 * maxChars + 1 bytes.
std::size_t MatArray::text(char* out, std::size_t maxChars) const {
    const matreader::MatArray* a = asArray(handle_);
    std::size_t written = 0;
    if (a != nullptr) {
        const std::string& t = a->text;
        std::size_t chars = 0;
        while (written < t.size() && chars < maxChars) {
            // The reader's text is valid UTF-8: copy one whole character at a time.
            std::size_t length = 1;
            // Continuation bytes have the top bits 10. For the euro sign, E2 82 AC, the length
            // grows from 1 to 3.
            while (written + length < t.size() &&
                   (static_cast<unsigned char>(t[written + length]) & 0xC0) == 0x80) {
                ++length;
            }
            std::memcpy(out + written, t.data() + written, length);
            written += length;
            ++chars;
        }
    }
    out[written] = '\0';
    return written;
}

// Without the self-check, release() would delete the very object about to be taken over. The
// source is left empty, so one variable owns the handle.
MatVariable& MatVariable::operator=(MatVariable&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

// The object was allocated as Held in get(), so it is deleted as Held, not through the MatArray
// part the handle points to.
void MatVariable::release() {
    if (handle_ != nullptr) delete asHeld(handle_);
    handle_ = nullptr;
}

// A variable that is empty or no cell array gets no visits. In a walk from the file the element is
// lent by the reader, so visit should copy what it wants to keep.
void MatVariable::forEachCellElement(
    const std::function<void(std::size_t j, MatArray element)>& visit) const {
    if (handle_ == nullptr) return;
    const Held* held = asHeld(handle_);
    if (held->kind != ArrayKind::cell) return;
    if (held->reader == nullptr) {
        for (std::size_t j = 0; j < held->elements.size(); ++j) {
            visit(j, MatArray(&held->elements[j]));
        }
        return;
    }
    const matreader::CellWalker walker{
        [](const matreader::MatArray& header) { return header.kind == ArrayKind::cell; },
        [&](std::size_t j, const matreader::MatArray& element) {
            visit(j, MatArray(&element));
            // visit returns nothing, so it can't end the walk early.
            return true;
        }};
    // Damage may show up midway, when visit has already seen the earlier elements.
    if (held->reader->walkCell(held->name, walker) == Reader::Status::failed) {
        failWith(held->reader->message());
    }
}

// file stays empty unless the result is Opened. Files that can't be opened and files of another
// kind are both reported as CannotOpen, without the reader's message; the last three cases end the
// run with it.
MatFile::OpenStatus MatFile::open(const char* path, std::unique_ptr<MatFile>& file) {
    file.reset();
    Reader::OpenStatus status;
    std::string message;
    std::unique_ptr<Reader> reader = Reader::open(path, status, message);
    switch (status) {
        case Reader::OpenStatus::opened:
            break;
        case Reader::OpenStatus::octaveText:
            return OpenStatus::OctaveText;
        case Reader::OpenStatus::cannotOpen:
        case Reader::OpenStatus::notMatFile:
            return OpenStatus::CannotOpen;
        case Reader::OpenStatus::version4:
        case Reader::OpenStatus::otherHdf5:
        case Reader::OpenStatus::damaged:
            failWith(message);
    }
    // Ownership of the reader passes to the MatFile here, and close() deletes it.
    file.reset(new MatFile(reader.release()));
    return OpenStatus::Opened;
}

MatFile::~MatFile() { close(); }

MatVariable MatFile::get(const char* name) {
    Reader* reader = static_cast<Reader*>(handle_);
    if (reader == nullptr) return MatVariable();
    auto held = std::make_unique<Held>();
    // A cell array stops at its header; anything else arrives whole.
    const matreader::CellWalker header{
        [&](const matreader::MatArray& value) {
            // Assigns the MatArray part only, leaving reader and name as they are. The value has
            // to be copied out here because it is only lent to the callback.
            static_cast<matreader::MatArray&>(*held) = value;
            return false;
        },
        [](std::size_t, const matreader::MatArray&) { return false; }};
    switch (reader->walkCell(name, header)) {
        case Reader::Status::absent:
            return MatVariable();
        case Reader::Status::failed:
            failWith(reader->message());
        case Reader::Status::found:
            break;
    }
    // Only a cell array needs the file again later; any other variable is independent of the
    // reader from here on.
    if (held->kind == ArrayKind::cell) {
        held->reader = reader;
        held->name = name;
    }
    return MatVariable(handleOf(held.release()));
}

// The destructor calls this too. Clearing the handle makes a second call harmless and lets get()
// return an empty variable after closing.
bool MatFile::close() {
    delete static_cast<Reader*>(handle_);
    handle_ = nullptr;
    return true;
}
