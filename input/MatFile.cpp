// The MAT-file layer over our reader. A cell array is not read when it is got: get() keeps its
// dimensions only, and forEachCellElement() streams its elements one at a time from the file.
// Every other variable is read whole, unless got with getStreamed(), after which
// forEachNumberChunk() streams real numbers a chunk at a time.
#include "input/MatFile.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/Fatal.hpp"

using Reader = matreader::MatFileReader;

// What a MatVariable holds: the variable itself, or, for a cell array, its header and the means to
// walk it. Views of it see the array part.
struct MatVariable::Held : matreader::MatArray {
    // Borrowed from the MatFile, which owns it: the variable must be walked before that file is
    // closed or destroyed, or this pointer dangles. Null means the array arrived whole and the
    // walks run over memory.
    Reader* reader = nullptr;  // set for a cell array or numbers read on demand
    std::string name;
};

namespace {

// The message goes through %s, so a percent sign inside it is not taken as a format.
[[noreturn]] void failWith(const std::string& message) {
    fatal("%s. Exiting...\n", message.c_str());
}

}  // namespace

const char* describeKind(ArrayKind kind) {
    switch (kind) {
        case ArrayKind::numeric:
            return "real numbers";
        case ArrayKind::complex:
            return "complex numbers";
        case ArrayKind::sparse:
            return "a sparse matrix";
        case ArrayKind::text:
            return "text";
        case ArrayKind::structure:
            return "a struct";
        case ArrayKind::cell:
            return "a cell array";
        case ArrayKind::opaque:
            return "a string object (store text as char)";
        case ArrayKind::object:
            return "an object of an unsupported class";
    }
    return "an unknown kind of value";
}

ArrayKind MatArrayView::kind() const {
    return array_ == nullptr ? ArrayKind::object : array_->kind;
}

int MatArrayView::rank() const {
    return array_ == nullptr ? 0 : static_cast<int>(array_->dims.size());
}

std::size_t MatArrayView::extent(int i) const {
    if (array_ == nullptr || i < 0 || static_cast<std::size_t>(i) >= array_->dims.size()) return 0;
    return array_->dims[static_cast<std::size_t>(i)];
}

bool MatArrayView::count(std::size_t& n) const {
    n = array_ == nullptr ? 0 : array_->numel();  // the reader checked the product for overflow
    return true;
}

void MatArrayView::copyReals(double* out, std::size_t n) const {
    if (array_ == nullptr || n == 0) return;
    // Copies no more than the values held; when n exceeds them, the rest of out keeps what it had.
    std::memcpy(out, array_->values.data(), std::min(n, array_->values.size()) * sizeof(double));
}

double MatArrayView::firstReal() const {
    return array_ == nullptr || array_->values.empty() ? 0.0 : array_->values[0];
}

MatArrayView MatArrayView::field(const MatFieldName& name, std::size_t element) const {
    if (array_ == nullptr || array_->kind != ArrayKind::structure || element >= array_->numel())
        return MatArrayView();
    const auto& names = array_->fieldNames;
    // Object-map elements share one field order: try where the name was found last first.
    std::size_t at = name.position_;
    // The remembered position is only a guess, so the name there is compared before it is used; a
    // struct with another field order, or with fewer fields, falls through to the scan.
    if (at >= names.size() || names[at] != name.name()) {
        at = names.size();
        for (std::size_t f = 0; f < names.size(); ++f) {
            if (names[f] == name.name()) {
                at = f;
                break;
            }
        }
        if (at == names.size()) return MatArrayView();
        name.position_ = at;
    }
    // The values are stored element-major: element e's fields are consecutive.
    const std::size_t slot = element * names.size() + at;
    // With 3 field names, element 2 and position 1 give slot 2 * 3 + 1 = 7. A struct holding fewer
    // values than its dimensions call for gives an empty view.
    return slot < array_->elements.size() ? MatArrayView(&array_->elements[slot]) : MatArrayView();
}

std::size_t MatArrayView::text(char* out, std::size_t maxChars) const {
    std::size_t written = 0;
    if (array_ != nullptr) {
        const std::string& t = array_->text;
        std::size_t chars = 0;
        while (written < t.size() && chars < maxChars) {
            // The reader's text is valid UTF-8: copy one whole character at a time.
            std::size_t length = 1;
            // Bytes of the form 10xxxxxx continue a character. For é, stored as C3 A9, the test
            // holds for A9, so length becomes 2 and both bytes count as one character; cutting by
            // bytes could split it.
            while (written + length < t.size() &&
                   (static_cast<unsigned char>(t[written + length]) & 0xC0) == 0x80) {
                ++length;
            }
            std::memcpy(out + written, t.data() + written, length);
            written += length;
            ++chars;
        }
    }
    // Written for an empty view too, so out is terminated in every case. With at most 4 bytes a
    // character, written cannot pass 4 * maxChars, which leaves the buffer's last byte for the
    // terminator.
    out[written] = '\0';
    return written;
}

// The special members are defaulted here and not in the header because unique_ptr needs the
// complete type of Held to delete it.
MatVariable::MatVariable() = default;
MatVariable::MatVariable(std::unique_ptr<Held> held) : held_(std::move(held)) {}
MatVariable::~MatVariable() = default;
MatVariable::MatVariable(MatVariable&& other) noexcept = default;
MatVariable& MatVariable::operator=(MatVariable&& other) noexcept = default;

// Held derives from MatArray, so the view points into the variable's own heap object: moving the
// variable keeps its views valid, while release() or assigning over it ends them.
MatArrayView MatVariable::array() const { return MatArrayView(held_.get()); }

void MatVariable::release() { held_.reset(); }

void MatVariable::forEachCellElement(
    const std::function<void(std::size_t j, MatArrayView element)>& visit) const {
    if (held_ == nullptr || held_->kind != ArrayKind::cell) return;
    if (held_->reader == nullptr) {
        for (std::size_t j = 0; j < held_->elements.size(); ++j) {
            visit(j, MatArrayView(&held_->elements[j]));
        }
        return;
    }
    // Returning true for the header lets the walk go on to the elements. Each call starts a new
    // walk by name, with nothing kept from an earlier one.
    const matreader::CellWalker walker{
        [](const matreader::MatArray& header) { return header.kind == ArrayKind::cell; },
        [&](std::size_t j, const matreader::MatArray& element) {
            visit(j, MatArrayView(&element));
            return true;
        }};
    if (held_->reader->walkCell(held_->name, walker) == Reader::Status::failed) {
        failWith(held_->reader->message());
    }
}

void MatVariable::forEachNumberChunk(
    const std::function<void(std::size_t first, const double* values, std::size_t count)>& visit)
    const {
    if (held_ == nullptr || held_->kind != ArrayKind::numeric) return;
    if (held_->reader == nullptr) {
        // The whole array goes out as one chunk starting at index 0; with no values visit is not
        // called.
        if (!held_->values.empty()) visit(0, held_->values.data(), held_->values.size());
        return;
    }
    const matreader::NumberStream stream{
        [](const matreader::MatArray& header) { return header.kind == ArrayKind::numeric; },
        [&](std::size_t first, const double* values, std::size_t count) {
            visit(first, values, count);
            return true;
        }};
    if (held_->reader->streamNumbers(held_->name, stream) == Reader::Status::failed) {
        failWith(held_->reader->message());
    }
}

MatFile::MatFile(std::unique_ptr<Reader> reader) : reader_(std::move(reader)) {}

MatFile::OpenStatus MatFile::open(const char* path, std::unique_ptr<MatFile>& file, int* reason) {
    // Dropped first, so a failed open leaves file empty and not holding an earlier one.
    file.reset();
    OpenStatus status;
    std::string message;
    std::unique_ptr<Reader> reader = Reader::open(path, status, message, reason);
    switch (status) {
        case OpenStatus::opened:
            file.reset(new MatFile(std::move(reader)));
            break;
        case OpenStatus::cannotOpen:
        case OpenStatus::notMatFile:
        case OpenStatus::octaveText:
            break;
        case OpenStatus::version4:
        case OpenStatus::otherHdf5:
        case OpenStatus::damaged:
            failWith(message);
    }
    return status;
}

MatFile::~MatFile() { close(); }

MatVariable MatFile::get(const char* name) { return readHeader(name, false); }

MatVariable MatFile::getStreamed(const char* name) { return readHeader(name, true); }

MatVariable MatFile::readHeader(const char* name, bool streamed) {
    if (reader_ == nullptr) return MatVariable();
    auto held = std::make_unique<MatVariable::Held>();
    const auto keepHeader = [&](const matreader::MatArray& value) {
        // Assigns the array part alone, leaving reader and name for the lines below. Returning
        // false then ends the walk; for a value that is neither a cell array nor streamed, this
        // one call already has the complete contents.
        static_cast<matreader::MatArray&>(*held) = value;
        return false;
    };
    // A cell array, or a streamed variable, stops at its header; anything else arrives whole.
    const Reader::Status status =
        streamed
            ? reader_->streamNumbers(
                  name, matreader::NumberStream{keepHeader, [](std::size_t, const double*,
                                                               std::size_t) { return false; }})
            : reader_->walkCell(name, matreader::CellWalker{
                                          keepHeader, [](std::size_t, const matreader::MatArray&) {
                                              return false;
                                          }});
    if (status == Reader::Status::absent) return MatVariable();
    if (status == Reader::Status::failed) failWith(reader_->message());
    // A streamed variable gets the reader whatever its kind, so the walks check the kind
    // themselves before using it. The name is copied because the caller's pointer need not outlive
    // this call.
    if (streamed || held->kind == ArrayKind::cell) {
        held->reader = reader_.get();
        held->name = name;
    }
    return MatVariable(std::move(held));
}

bool MatFile::holds(const char* name) {
    if (reader_ == nullptr) return false;
    const matreader::NumberStream header{
        [](const matreader::MatArray&) { return false; },
        [](std::size_t, const double*, std::size_t) { return false; }};
    // Both callbacks stop at once, so no numbers are handed on. A failed search gives false here,
    // where readHeader would end the run.
    return reader_->streamNumbers(name, header) == Reader::Status::found;
}

matreader::FileStamp MatFile::stamp() const {
    return reader_ ? reader_->stamp() : matreader::FileStamp{};
}

bool MatFile::close() {
    // Destroys the reader, so variables still pointing at it can no longer be walked. A second
    // call, such as the destructor's after an explicit close, finds nothing to do.
    reader_.reset();
    return true;
}
