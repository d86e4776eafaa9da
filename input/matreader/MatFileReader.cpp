/*
 * Recognises a MAT-file by its leading bytes and then answers requests for variables through the
 * backend for that format. open tries the signatures in a fixed order; it either returns a reader
 * that holds the descriptor and a backend, or closes the descriptor and reports a status and a
 * message. Every later request for variables runs through guarded, which turns a ReadFailure or a
 * failed allocation into Status::failed with a message.
 */
#include "input/matreader/MatFileReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <new>

#include "input/matreader/Hdf5File.hpp"
#include "input/matreader/ReadFailure.hpp"
#include "input/matreader/V5File.hpp"

namespace matreader {

namespace {

constexpr unsigned char kHdf5Signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1A, '\n'};

bool startsWith(const unsigned char* bytes, std::size_t size, std::string_view prefix) {
    return size >= prefix.size() && std::memcmp(bytes, prefix.data(), prefix.size()) == 0;
}

// Built from shifts, so the result does not depend on the host's byte order: 00 00 03 E8 read as
// big-endian gives 1000.
std::int32_t int32At(const unsigned char* bytes, bool bigEndian) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(bytes[bigEndian ? 3 - i : i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

// True when the first 20 bytes read as a plausible v4 matrix header in either byte order.
bool looksLikeV4(const unsigned char* bytes, std::size_t size) {
    // Five 4-byte fields are read below, and this check also keeps size - 20 from wrapping.
    if (size < 20) return false;
    for (bool big : {false, true}) {
        const std::int32_t type = int32At(bytes, big);
        const std::int32_t rows = int32At(bytes + 4, big);
        const std::int32_t cols = int32At(bytes + 8, big);
        const std::int32_t imag = int32At(bytes + 12, big);
        const std::int32_t nameLength = int32At(bytes + 16, big);
        // The type is taken apart by decimal digits: 1052 gives machine 1, zero 0, precision 5 and
        // kind 2. In the wrong byte order the digits or the sizes usually fall out of range.
        const int machine = type / 1000, zero = (type / 100) % 10, precision = (type / 10) % 10,
                  kind = type % 10;
        if (type >= 0 && machine <= 4 && zero == 0 && precision <= 5 && kind <= 2 && rows >= 0 &&
            cols >= 0 && (imag == 0 || imag == 1) && nameLength >= 1 &&
            static_cast<std::size_t>(nameLength) <= size - 20) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The descriptor belongs to this function until a reader is built, so each failing return has to
// close it, directly or through fail. reason is written only together with cannotOpen.
std::unique_ptr<MatFileReader> MatFileReader::open(const std::string& path, OpenStatus& status,
                                                   std::string& message, int* reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The errno of the call that failed, taken at once; a folder opens, and is refused after.
    int error = fd < 0 ? errno : 0;
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) != 0) error = errno;
    // A device can open without any error; error then stays 0 and the message says that it is not
    // a regular file.
    if (fd < 0 || error != 0 || !S_ISREG(info.st_mode)) {
        if (error == 0 && S_ISDIR(info.st_mode)) error = EISDIR;
        if (fd >= 0) ::close(fd);
        status = OpenStatus::cannotOpen;
        if (reason) *reason = error;
        message = "cannot open " + path + ": " +
                  (error == 0 || error == EISDIR ? std::string("not a regular file")
                                                 : std::string(std::strerror(error)));
        return nullptr;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // 520 bytes just reach the end of an 8-byte signature at offset 512. A shorter file is covered
    // by the checks on have, and a failed pread counts as no bytes, which ends in notMatFile.
    unsigned char head[520] = {};
    const ssize_t got = pread(fd, head, sizeof head, 0);
    const std::size_t have = got > 0 ? static_cast<std::size_t>(got) : 0;
    auto fail = [&](OpenStatus s, std::string text) -> std::unique_ptr<MatFileReader> {
        ::close(fd);
        status = s;
        message = std::move(text);
        return nullptr;
    };

    // This comes before the version field is looked at, so a version of 0x0200 met further down
    // means that the signature was not at offset 512.
    if (have >= 520 && std::memcmp(head + 512, kHdf5Signature, 8) == 0) {
        status = OpenStatus::opened;
        // Hdf5File gets the path rather than fd; the reader keeps fd for stamp and closes it at
        // the end.
        return std::unique_ptr<MatFileReader>(
            new MatFileReader(path, fd, Format::v73, std::make_unique<Hdf5File>(path)));
    }
    if (startsWith(head, have, "# Created by Octave") || startsWith(head, have, "# name:")) {
        return fail(OpenStatus::octaveText,
                    "MAT-file " + path +
                        " is an Octave text file, which is not read; save it with save -v7");
    }
    if (have >= 8 && std::memcmp(head, kHdf5Signature, 8) == 0) {
        return fail(OpenStatus::otherHdf5,
                    "MAT-file " + path +
                        " is an HDF5 file without a MAT-file header (Octave's -hdf5?), which is "
                        "not read; save it with save -v7");
    }
    if (have >= 128 &&
        (std::memcmp(head + 126, "IM", 2) == 0 || std::memcmp(head + 126, "MI", 2) == 0)) {
        // The order of the two mark bytes tells how the version before them is stored: 00 01
        // followed by IM is little-endian and gives 0x0100.
        const bool bigEndian = head[126] == 'M';
        const unsigned version =
            bigEndian ? (head[124] << 8 | head[125]) : (head[125] << 8 | head[124]);
        if (version == 0x0100) {
            // A little-endian file written here reads as is; the other order is swapped.
            const bool swap = bigEndian != (std::endian::native == std::endian::big);
            status = OpenStatus::opened;
            // V5File reads through the same descriptor, which stays the reader's to close.
            return std::unique_ptr<MatFileReader>(
                new MatFileReader(path, fd, Format::v5, std::make_unique<V5File>(fd, size, swap)));
        }
        if (version == 0x0200) {
            return fail(OpenStatus::damaged,
                        "MAT-file " + path +
                            " is damaged: its header announces version 7.3, but no HDF5 data "
                            "follows it");
        }
    }
    // Tried last because it finds no signature, only plausible numbers, and could otherwise claim
    // a file that a firmer test recognises.
    if (looksLikeV4(head, have)) {
        return fail(OpenStatus::version4,
                    "MAT-file " + path +
                        " is a version 4 MAT-file, which is not read; save it with -v7 or -v7.3");
    }
    return fail(OpenStatus::notMatFile, "File " + path + " is not a MAT-file");
}

MatFileReader::MatFileReader(std::string path, int fd, Format format,
                             std::unique_ptr<Backend> backend)
    : path_(std::move(path)), fd_(fd), format_(format), backend_(std::move(backend)) {}

// Asks the open descriptor and not the path, so the stamp still describes the opened file after
// another file has taken its name.
FileStamp MatFileReader::stamp() const { return stampOf(fd_); }

FileStamp stampOf(int fd) {
    struct stat info {};
    FileStamp s;
    if (fstat(fd, &info) != 0) return s;
    s.device = static_cast<std::uint64_t>(info.st_dev);
    s.inode = static_cast<std::uint64_t>(info.st_ino);
    s.size = static_cast<std::uint64_t>(info.st_size);
    s.modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    s.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    return s;
}

MatFileReader::~MatFileReader() {
    // Members are destroyed after this body, so without the reset a V5File would outlive the
    // descriptor it reads from.
    backend_.reset();
    ::close(fd_);
}

// Maps the result of one backend call: true is found, false is absent, and the two exceptions
// caught here are failed. Clearing message_ first means it describes the latest call alone.
// Exceptions of other types, such as one from a caller's callback, pass through.
template <typename Call>
MatFileReader::Status MatFileReader::guarded(std::string_view name, Call call) {
    message_.clear();
    try {
        return call() ? Status::found : Status::absent;
    } catch (const ReadFailure& failure) {
        message_ = failure.kind == ReadFailure::Kind::damaged
                       ? "MAT-file " + path_ + " is damaged: " + failure.what
                       : "MAT-file " + path_ + ": " + failure.what;
    } catch (const std::bad_alloc&) {
        message_ = "MAT-file " + path_ + ": variable " + std::string(name) +
                   " needs more memory than is available";
    }
    return Status::failed;
}

MatFileReader::Status MatFileReader::read(std::string_view name, MatArray& out) {
    return guarded(name, [&] { return backend_->read(name, out); });
}

MatFileReader::Status MatFileReader::walkCell(std::string_view name, const CellWalker& walker) {
    // A walk that the walker cuts short still counts as found, as V5File returns true for it.
    return guarded(name, [&] { return backend_->walkCell(name, walker); });
}

MatFileReader::Status MatFileReader::streamNumbers(std::string_view name,
                                                   const NumberStream& stream) {
    return guarded(name, [&] { return backend_->streamNumbers(name, stream); });
}

}  // namespace matreader

namespace matreader {

MatFileReader::Status MatFileReader::names(std::vector<std::string>& out) {
    // There is no single variable to name here, and absent cannot occur: the call succeeds or
    // throws.
    return guarded("", [&] {
        backend_->names(out);
        return true;
    });
}

}  // namespace matreader
