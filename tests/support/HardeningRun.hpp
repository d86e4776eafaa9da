#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/RunCaptured.hpp"

// Runs of the built program that cannot hang or exhaust the machine: each has a time limit and,
// optionally, limits on its address space and on the size of the files it writes. Many runs can
// go at once.
namespace testing_support {

struct BoundedJob {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::string dir;                // working directory; empty: the current one
    std::vector<std::string> env;   // NAME=value entries added to the environment
    double timeoutSeconds = 10.0;
    std::size_t addressSpaceBytes = 0;  // RLIMIT_AS; 0: no limit
    std::size_t fileSizeBytes = 0;      // RLIMIT_FSIZE, SIGXFSZ at its default; 0: no limit
    std::string stdoutPath;             // standard output goes to this file instead of a capture
};

struct BoundedRun {
    Captured captured;  // exitCode -1 and signal SIGKILL when the run was stopped at its limit
    bool timedOut = false;
    double seconds = 0.0;
};

// Runs every job, at most parallel at a time, each child in its own process group; a job still
// running at its time limit is killed with its whole group.
std::vector<BoundedRun> runBounded(const std::vector<BoundedJob>& jobs, int parallel);
BoundedRun runBounded(const BoundedJob& job);

// True when this test binary (and so the program built with it) uses AddressSanitizer, which
// reserves far more address space than RLIMIT_AS allows.
constexpr bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

}  // namespace testing_support
