#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/RunCaptured.hpp"

namespace testing_support {

// A run of the built program that the test watches while it goes: its standard output comes
// through a pipe, line by line, so the test can act at a point of the run (send a signal once a
// progress line shows the time loop running, close the pipe as `| head -n N` does); standard
// error goes to a file. SIGPIPE and SIGXFSZ have their default action in the child, as from a
// shell. The child has its own process group and a time limit, past which it is killed.
class WatchedRun {
public:
    WatchedRun(const std::vector<std::string>& argv, const std::string& dir,
               const std::vector<std::string>& env = {}, double timeoutSeconds = 60.0);
    ~WatchedRun();  // kills a child still running
    WatchedRun(const WatchedRun&) = delete;
    WatchedRun& operator=(const WatchedRun&) = delete;

    // Reads standard output until `count` lines have started with `prefix`; false when the
    // output ends or the time limit passes first. What was read is kept for finish().
    bool waitForLines(const std::string& prefix, int count = 1);
    // Reads standard output until it holds `lines` lines, then closes the pipe's end.
    bool closeOutputAfter(int lines);
    // Sends signal to the child alone (not its group).
    void signal(int signal) const;
    pid_t pid() const { return pid_; }
    // Reads the rest of standard output (unless closed), waits for the child's end and returns
    // what it printed and how it ended; exitCode -1 and signal SIGKILL after the time limit.
    Captured finish();

private:
    bool readMore();  // false at the end of the output or the time limit
    double secondsLeft() const;

    pid_t pid_ = -1;
    int out_ = -1;  // the pipe's read end, -1 once closed
    int err_ = -1;  // the standard error file
    double deadline_ = 0.0;
    std::string out_text_;
    std::size_t scanned_ = 0;  // out_text_ is split into lines up to here
    bool finished_ = false;
};

}  // namespace testing_support
