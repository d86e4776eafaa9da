#pragma once

#include <memory>

#include "input/MatFile.hpp"

// Opens the MAT-file at path for reading; a file that cannot be read ends the run with one message
// naming it. The first opening of a path notes which version of which file it found (device,
// inode, size, modification time); a later opening that finds another, because the file was
// replaced or written to in between, ends the run with one message: the worlds would otherwise be
// built from different cases.
std::unique_ptr<MatFile> openForReading(const char* path);

// Notes an opening of path that did not go through openForReading (the case's digest), found with
// the stamp it had then, and compares it as openForReading compares its openings.
void noteOpening(const char* path, const matreader::FileStamp& stamp);

// Closes an opening whose reads are done; a failed close ends the run with one message naming the
// file.
void closeAfterReading(MatFile& file, const char* path);

// Forgets the files opened so far, for a process that reads one case after another under the same
// name (the fuzz target).
void forgetOpenedFiles();
