/*
 * Flushes the log and remembers the first failure, so that it is reported once however many lines
 * follow.
 */
#include "common/StandardOutput.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/ProgramName.hpp"

namespace {
int gFirstReason = 0;  // errno of the first flush that failed
bool gReported = false;
}  // namespace

bool flushStandardOutput() {
    // Cleared so that an errno left by an earlier, unrelated call is not taken for the reason of
    // this flush.
    errno = 0;
    if (std::fflush(stdout) != 0 && gFirstReason == 0) gFirstReason = errno;
    // The stream's error mark stays set, so a write that failed inside an earlier print is noticed
    // even when this flush succeeds.
    if (!std::ferror(stdout)) return true;
    // Later calls still return false but print nothing more.
    if (!gReported) {
        std::fprintf(stderr, "%s: the log could not be written to standard output: %s.\n",
                     programName(),
                     gFirstReason != 0 ? std::strerror(gFirstReason) : "a write failed");
        gReported = true;
    }
    return false;
}

void printLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    flushStandardOutput();
}
