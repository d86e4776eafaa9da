#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/matreader/CellWalker.hpp"
#include "input/matreader/MatArray.hpp"
#include "input/matreader/NumberStream.hpp"

namespace matreader {

class Backend;

// What tells one version of a file from another: the file (device and inode), its size and the
// time of its last change, nanoseconds included.
struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the open file fd; all zero when it cannot be read.
FileStamp stampOf(int fd);

// Reads variables from a MAT-file: v5, compressed v7 and HDF5-based v7.3. Nothing is read before
// it is asked for; a malformed file gives a message, never a crash or an unbounded allocation.
class MatFileReader {
public:
    enum class Format { v5, v73 };
    enum class OpenStatus {
        opened,
        cannotOpen,  // the system could not open the file
        notMatFile,  // neither a MAT-file nor a format named below
        octaveText,  // Octave's text format
        version4,    // a version 4 MAT-file, which is not read
        otherHdf5,   // an HDF5 file without MATLAB's header (Octave's -hdf5)
        damaged,     // the header contradicts itself
    };
    enum class Status { found, absent, failed };

    // Opens path read-only. On failure returns null and sets status and message; with cannotOpen
    // and a reason given, *reason is the errno of the failure (EISDIR for a folder), or 0 for a
    // file that is neither a regular file nor a folder.
    static std::unique_ptr<MatFileReader> open(const std::string& path, OpenStatus& status,
                                               std::string& message, int* reason = nullptr);
    ~MatFileReader();
    MatFileReader(const MatFileReader&) = delete;
    MatFileReader& operator=(const MatFileReader&) = delete;

    // Reads a whole variable into out (its previous contents are replaced).
    Status read(std::string_view name, MatArray& out);
    // Walks a cell-array variable element by element (see CellWalker).
    Status walkCell(std::string_view name, const CellWalker& walker);
    // Streams a numeric variable a chunk at a time (see NumberStream).
    Status streamNumbers(std::string_view name, const NumberStream& stream);
    // The names of the file's variables, in the file's order (v7.3: alphabetical).
    Status names(std::vector<std::string>& out);
    // The one-line description of the last failure, without a line break:
    // "MAT-file <path> is damaged: <what and where>" or "MAT-file <path>: <what is refused>".
    const std::string& message() const { return message_; }
    Format format() const { return format_; }
    const std::string& path() const { return path_; }
    // The opened file's stamp, as it is now.
    FileStamp stamp() const;

private:
    MatFileReader(std::string path, int fd, Format format, std::unique_ptr<Backend> backend);
    template <typename Call>
    Status guarded(std::string_view name, Call call);

    std::string path_;
    int fd_;
    Format format_;
    std::unique_ptr<Backend> backend_;
    std::string message_;
};

}  // namespace matreader
