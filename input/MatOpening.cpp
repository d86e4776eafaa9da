/*
 * Opens MAT-files and ends the run with a message when one cannot be used. Until forgetOpenedFiles
 * clears them, it keeps one stamp per path, from the first opening; openForReading passes each
 * successful opening through noteOpening for comparison. The caller then does its reads and ends
 * with closeAfterReading.
 */
#include "input/MatOpening.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "common/Fatal.hpp"
#include "common/ProgramName.hpp"
#include "common/StandardOutput.hpp"

namespace {

// The stamp each path had when it was first opened.
std::map<std::string, matreader::FileStamp>& firstStamps() {
    static std::map<std::string, matreader::FileStamp> stamps;
    return stamps;
}

}  // namespace

void forgetOpenedFiles() { firstStamps().clear(); }

void noteOpening(const char* path, const matreader::FileStamp& stamp) {
    // try_emplace leaves an existing entry alone, so later openings are compared with the first
    // and not with the latest. Paths are compared as text: two spellings of one file are kept
    // apart.
    const auto [first, isFirst] = firstStamps().try_emplace(path, stamp);
    if (!isFirst && first->second != stamp)
        fatal(
            "MAT-file %s changed while it was read: it is not the file (device, inode, size, "
            "modification time) that was opened first. Exiting...\n",
            path);
}

std::unique_ptr<MatFile> openForReading(const char* path) {
    std::unique_ptr<MatFile> file;
    int reason = 0;
    const MatFile::OpenStatus status = MatFile::open(path, file, &reason);
    if (status == MatFile::OpenStatus::octaveText)
        fatal("File %s is an Octave text file, not a MAT-file; save it with -v7. Exiting...\n",
              path);
    if (status == MatFile::OpenStatus::opened) {
        // Taken while the file is open, as a closed one answers an empty stamp.
        noteOpening(path, file->stamp());
        return file;
    }
    // The log keeps its one line; why the file could not be read goes to standard error.
    flushStandardOutput();
    if (status == MatFile::OpenStatus::cannotOpen)
        std::fprintf(stderr, "%s: cannot open %s: %s.\n", programName(), path,
                     reason != 0 ? std::strerror(reason) : "not a regular file");
    else
        std::fprintf(stderr, "%s: %s is not a MAT-file.\n", programName(), path);
    fatal("Error opening file %s\n", path);
}

void closeAfterReading(MatFile& file, const char* path) {
    if (!file.close()) fatal("Error closing file %s\n", path);
}
