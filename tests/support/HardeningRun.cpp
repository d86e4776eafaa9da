// Runs of the built program under a time limit and limits on its memory and file sizes.
#include "support/HardeningRun.hpp"

#include <fcntl.h>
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

using Clock = std::chrono::steady_clock;

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

void limit(int resource, std::size_t bytes) {
    if (bytes == 0) return;
    const rlimit value{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    setrlimit(resource, &value);
}

// In the child, before exec: limits, redirections, environment, directory.
[[noreturn]] void startChild(const BoundedJob& job, int outFd, int errFd) {
    setpgid(0, 0);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    limit(RLIMIT_AS, job.addressSpaceBytes);
    // The signals a write can raise keep their default action, as from a shell: the program
    // itself must turn a file-size limit and a closed pipe into failed writes.
    std::signal(SIGXFSZ, SIG_DFL);
    std::signal(SIGPIPE, SIG_DFL);
    limit(RLIMIT_FSIZE, job.fileSizeBytes);
    if (!job.stdoutPath.empty()) {
        const int fd = open(job.stdoutPath.c_str(), O_WRONLY);
        if (fd < 0) _exit(126);
        outFd = fd;
    }
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    for (const std::string& entry : job.env) putenv(const_cast<char*>(entry.c_str()));
    if (!job.dir.empty() && chdir(job.dir.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : job.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

struct Running {
    std::size_t job;
    pid_t pid;
    int outFd, errFd;
    Clock::time_point start;
    bool killed = false;
};

int temporaryFile() {
    char name[] = "/tmp/tavrel-bounded-XXXXXX";
    const int fd = mkostemp(name, O_CLOEXEC);  // not inherited by the other jobs
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    unlink(name);
    return fd;
}

}  // namespace

std::vector<BoundedRun> runBounded(const std::vector<BoundedJob>& jobs, int parallel) {
    std::vector<BoundedRun> results(jobs.size());
    std::vector<Running> running;
    std::size_t next = 0;
    std::fflush(nullptr);
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && static_cast<int>(running.size()) < parallel) {
            Running r{next, 0, temporaryFile(), temporaryFile(), Clock::now()};
            r.pid = fork();
            if (r.pid < 0) throw std::runtime_error("fork failed");
            if (r.pid == 0) startChild(jobs[next], r.outFd, r.errFd);
            setpgid(r.pid, r.pid);  // also here, so the group exists before any kill
            running.push_back(r);
            ++next;
        }
        bool anyEnded = false;
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            const pid_t done = waitpid(it->pid, &status, WNOHANG);
            const double seconds = std::chrono::duration<double>(Clock::now() - it->start).count();
            if (done == 0) {
                if (!it->killed && seconds > jobs[it->job].timeoutSeconds) {
                    kill(-it->pid, SIGKILL);
                    it->killed = true;
                }
                ++it;
                continue;
            }
            BoundedRun& result = results[it->job];
            if (WIFEXITED(status)) result.captured.exitCode = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) result.captured.signal = WTERMSIG(status);
            result.timedOut = it->killed;
            result.seconds = seconds;
            result.captured.out = readAll(it->outFd);
            result.captured.err = readAll(it->errFd);
            close(it->outFd);
            close(it->errFd);
            kill(-it->pid, SIGKILL);  // whatever the program left running in its group
            it = running.erase(it);
            anyEnded = true;
        }
        if (!anyEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return results;
}

BoundedRun runBounded(const BoundedJob& job) { return runBounded(std::vector{job}, 1).front(); }

}  // namespace testing_support
