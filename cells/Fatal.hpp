#pragma once

// The one way a fatal condition ends the program: the printf-style message goes to standard
// output and the process exits with status 1 at once. std::exit flushes and closes every open
// FILE* stream, so probe records already written reach their files.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
