#include "input/MatOpening.hpp"

#include "common/Fatal.hpp"

std::unique_ptr<MatFile> openForReading(const char* path) {
    std::unique_ptr<MatFile> file;
    const MatFile::OpenStatus status = MatFile::open(path, file);
    if (status == MatFile::OpenStatus::octaveText)
        fatal("File %s is an Octave text file, not a MAT-file; save it with -v7. Exiting...\n",
              path);
    if (status != MatFile::OpenStatus::opened) fatal("Error opening file %s\n", path);
    return file;
}

void closeAfterReading(MatFile& file, const char* path) {
    if (!file.close()) fatal("Error closing file %s\n", path);
}
