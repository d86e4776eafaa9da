// Runs code or a program in a child, capturing what it printed and how it ended.
#include "support/RunCaptured.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testing_support {

namespace {

// The child's output goes to temporary files, which the parent reads back after waiting for it,
// along with its exit code or signal. Files are used where a pipe could fill up and block the
// child while the parent sits in waitpid. runProgram differs from runInChild only in that its
// child changes directory and replaces itself with the program.
std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Forks; in the child redirects stdout/stderr to files and calls child(); in the parent waits.
Captured forkCaptured(const std::function<void()>& child) {
    char outName[] = "/tmp/tavrel-out-XXXXXX";
    char errName[] = "/tmp/tavrel-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    if (outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp failed");
    // Output still buffered here would be copied into the child by fork and show up in its
    // capture.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        child();
        std::exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Captured result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // The child shares these descriptors' offsets, which now stand at the end of its output;
    // without rewinding, the reads would find nothing.
    lseek(outFd, 0, SEEK_SET);
    lseek(errFd, 0, SEEK_SET);
    result.out = readAll(outFd);
    result.err = readAll(errFd);
    close(outFd);
    close(errFd);
    unlink(outName);
    unlink(errName);
    return result;
}

}  // namespace

Captured runInChild(const std::function<void()>& body) { return forkCaptured(body); }

Captured runProgram(const std::vector<std::string>& argv, const std::string& dir) {
    return forkCaptured([&] {
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails, since on success it does not return.
        _exit(127);
    });
}

TempDir::TempDir() {
    char name[] = "/tmp/tavrel-test-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace testing_support
