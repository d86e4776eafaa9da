#pragma once

// Flushes standard output. When a line printed to it did not reach it (now or earlier: a full
// disk, a closed pipe), prints one line on standard error naming the reason and returns false,
// so that a lost log is never taken for success.
bool flushStandardOutput();

// Prints to standard output, the program's log, and flushes it at once, so that each line reaches
// a pipe or a file while the run goes on instead of when it ends. Flushing here, rather than line
// buffering, keeps every write inside flushStandardOutput, which records why one failed.
void printLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
