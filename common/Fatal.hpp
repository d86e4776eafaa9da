#pragma once

#include <string>

// The one way a fatal condition ends the program: the printf-style message goes to standard
// output and the process exits with status 1 at once. std::exit flushes and closes every open
// FILE* stream, so probe records already written reach their files.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// As fatal, then one more line on standard error, hint (without its newline), that says where the
// fault lies and how to mend it; standard output carries the message alone, as fatal prints it.
// An empty hint is fatal's: the hint set by setFatalHint, if any, follows the message.
[[noreturn]] void fatalWithHint(const std::string& hint, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The hint for the next fatal message that brings none of its own: for a fault that code which
// knows where it lies expects code further down, which does not, to report. Empty: none.
void setFatalHint(std::string hint);

// A tool that drives the input path many times in one process (the fuzz target) can have fatal
// call this handler, which must not return either (it throws), after the message; the hint is then
// not printed, as such a tool reads its own output on standard error. The program itself never
// sets one.
using FatalHandler = void (*)();
void setFatalHandler(FatalHandler handler);

// A run spread over several processes (ranks) ends them all its own way: once set, fatal hands
// the message and its hint (empty: none) to end, which prints them once and ends every process
// instead of this one alone; it must not return. The MPI build sets it when a run has more
// than one rank; a process alone has none.
using FatalRanksEnd = void (*)(const char* message, const char* hint);
void setFatalRanksEnd(FatalRanksEnd end);
