#include "input/MatOpening.hpp"

#include "common/Fatal.hpp"

std::unique_ptr<MatFile> openForReading(const char* path) {
    std::unique_ptr<MatFile> file;
    switch (MatFile::open(path, file)) {
        case MatFile::OpenStatus::Opened:
            break;
        case MatFile::OpenStatus::OctaveText:
            fatal("File %s is an Octave text file, not a MAT-file; save it with -v7. Exiting...\n",
                  path);
        case MatFile::OpenStatus::CannotOpen:
            fatal("Error opening file %s\n", path);
    }
    return file;
}

void closeAfterReading(MatFile& file, const char* path) {
    if (!file.close()) fatal("Error closing file %s\n", path);
}
