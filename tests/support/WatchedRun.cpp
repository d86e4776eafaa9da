// A run of the program whose standard output the test reads while it goes.
#include "support/WatchedRun.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

double now() {
    // The steady clock keeps the time limit unaffected by changes to the system's time.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

WatchedRun::WatchedRun(const std::vector<std::string>& argv, const std::string& dir,
                       const std::vector<std::string>& env, double timeoutSeconds) {
    int pipeFds[2];
    // Close-on-exec keeps these descriptors out of the program; the copies dup2 makes below lack
    // the flag and survive execv.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    char errName[] = "/tmp/tavrel-watched-XXXXXX";
    err_ = mkostemp(errName, O_CLOEXEC);
    if (err_ < 0) throw std::runtime_error("mkstemp failed");
    // The file lives on through its descriptor and disappears when that is closed, however the
    // test ends.
    unlink(errName);
    std::fflush(nullptr);
    deadline_ = now() + timeoutSeconds;
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Both the child and the parent set the group, so it exists whichever runs first and a
        // kill of -pid_ reaches it.
        setpgid(0, 0);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // Ignored signals and the signal mask pass through execv, so whatever the test process has
        // set is undone here.
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGXFSZ, SIG_DFL);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(err_, STDERR_FILENO);
        for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
        // The directory changes before execv, so a relative program path is resolved from dir.
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    setpgid(pid_, pid_);
    // While the parent held a write end, reading would never meet the end of the output.
    close(pipeFds[1]);
    out_ = pipeFds[0];
}

WatchedRun::~WatchedRun() {
    // After finish() the child has been reaped and its number may belong to another process, so it
    // is not killed again.
    if (!finished_ && pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

double WatchedRun::secondsLeft() const { return deadline_ - now(); }

bool WatchedRun::readMore() {
    if (out_ < 0) return false;
    const double left = secondsLeft();
    if (left <= 0.0) return false;
    pollfd p{out_, POLLIN, 0};
    // Adding 1 rounds up: 0.4 ms left waits 1 ms instead of polling with no wait.
    const int ready = poll(&p, 1, static_cast<int>(left * 1000.0) + 1);
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    out_text_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool WatchedRun::waitForLines(const std::string& prefix, int count) {
    int seen = 0;
    // Each call scans from the start of the kept output, so lines matched by an earlier call count
    // again. Here at stays on the first incomplete line until its newline arrives.
    std::size_t at = 0;
    for (;;) {
        std::size_t end;
        while ((end = out_text_.find('\n', at)) != std::string::npos) {
            if (out_text_.compare(at, prefix.size(), prefix) == 0 && ++seen == count) return true;
            at = end + 1;
        }
        if (!readMore()) return false;
    }
}

bool WatchedRun::closeOutputAfter(int lines) {
    int seen = 0;
    std::size_t at = 0;
    for (;;) {
        std::size_t end;
        while ((end = out_text_.find('\n', at)) != std::string::npos) {
            at = end + 1;
            if (++seen == lines) {
                // One read may bring more than the wanted lines; the surplus is dropped, so
                // finish() returns exactly these.
                out_text_.resize(at);
                close(out_);
                // Makes readMore() stop at once and keeps the destructor from closing the
                // descriptor twice.
                out_ = -1;
                return true;
            }
        }
        if (!readMore()) return false;
    }
}

void WatchedRun::signal(int signal) const { kill(pid_, signal); }

Captured WatchedRun::finish() {
    // Drained before waiting, since a child blocked on a full pipe would not exit.
    while (readMore()) {
    }
    Captured result;
    int status = 0;
    for (;;) {
        // Polls because waitpid has no time limit of its own.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (secondsLeft() <= 0.0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    finished_ = true;
    kill(-pid_, SIGKILL);  // whatever the program left running in its group
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = out_text_;
    // The child's writes moved the file offset that both processes share, so reading must start
    // over from the beginning.
    lseek(err_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(err_, buffer, sizeof buffer)) > 0)
        result.err.append(buffer, static_cast<std::size_t>(n));
    return result;
}

}  // namespace testing_support
