#include "common/StandardOutput.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
int gFirstReason = 0;  // errno of the first flush that failed
bool gReported = false;
}  // namespace

bool flushStandardOutput() {
    errno = 0;
    if (std::fflush(stdout) != 0 && gFirstReason == 0) gFirstReason = errno;
    if (!std::ferror(stdout)) return true;
    if (!gReported) {
        std::fprintf(stderr, "tavrel: the log could not be written to standard output: %s.\n",
                     gFirstReason != 0 ? std::strerror(gFirstReason) : "a write failed");
        gReported = true;
    }
    return false;
}
