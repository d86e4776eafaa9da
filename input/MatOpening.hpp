#pragma once

#include <memory>

#include "input/MatFile.hpp"

// Opens the MAT-file at path for reading; a file that cannot be read ends the run with one message
// naming it.
std::unique_ptr<MatFile> openForReading(const char* path);

// Closes an opening whose reads are done; a failed close ends the run with one message naming the
// file.
void closeAfterReading(MatFile& file, const char* path);
