#pragma once

// The one way a fatal condition ends the program: the printf-style message goes to standard
// output and the process exits with status 1 at once. std::exit flushes and closes every open
// FILE* stream, so probe records already written reach their files.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A tool that drives the input path many times in one process (the fuzz target) can have fatal
// call this handler, which must not return either (it throws), after the message. The program
// itself never sets one.
using FatalHandler = void (*)();
void setFatalHandler(FatalHandler handler);
