// The habits both programs share: --help and --version, the system's reason for a MAT-file that
// cannot be opened, and a log that reaches a pipe line by line while the run goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/MatFixture.hpp"
#include "support/RunCaptured.hpp"
#include "support/SmallRun.hpp"

namespace {

using namespace testing_support;

struct Program {
    const char* name;
    const char* path;
};
const Program kPrograms[] = {{"tavrel", TAVREL_BINARY}, {"tavrel-check", TAVREL_CHECK_BINARY}};

std::string usageOf(const std::string& name) {
    return "Usage: " + name +
           " <matfile> where <matfile> is the name of the MAT-file that has the simulation "
           "parameters.\n";
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputAndCreateNothing) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        const Captured help = runProgram({p.path, "--help"}, dir.path());
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_TRUE(help.out.starts_with(usageOf(p.name))) << help.out;
        EXPECT_NE(help.out.find("./--help"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");
        const Captured version = runProgram({p.path, "--version"}, dir.path());
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, std::string(p.name) + " 1.0.0\n");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

// The options are taken only as the one argument; next to another, the usage line as before.
// The check says no success for it, since it checked nothing.
TEST(CommandLine, AWrongArgumentCountGivesTheUsageLine) {
    for (const Program& p : kPrograms) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{}, std::vector<std::string>{"--help", "case.mat"}}) {
            SCOPED_TRACE(std::string(p.name) + " with " + std::to_string(args.size()));
            std::vector<std::string> argv = {p.path};
            argv.insert(argv.end(), args.begin(), args.end());
            const Captured r = runProgram(argv);
            EXPECT_EQ(r.out, usageOf(p.name));
            EXPECT_EQ(r.exitCode, std::string(p.name) == "tavrel" ? 0 : 1);
        }
    }
}

// A file really called --help is given with its folder.
TEST(CommandLine, AFileNamedLikeAnOptionIsGivenWithItsFolder) {
    TempDir dir;
    writeMatFile(dir.file("--help"), hardening::smallRun());
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const Captured r = runProgram({p.path, "./--help"}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(r.out.starts_with("Reading file ./--help...\n")) << r.out;
    }
}

// The log keeps its one line; the reason, as the system gives it, goes to standard error.
TEST(CommandLine, AMatFileThatCannotBeOpenedGetsTheSystemsReason) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder.mat"));
    struct Case {
        const char* file;
        const char* reason;
    };
    for (const Case& k :
         {Case{"absent.mat", "No such file or directory"}, Case{"folder.mat", "Is a directory"}}) {
        for (const Program& p : kPrograms) {
            SCOPED_TRACE(std::string(p.name) + " " + k.file);
            const Captured r = runProgram({p.path, k.file}, dir.path());
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, "Reading file " + std::string(k.file) + "...\n\nError opening file " +
                                 k.file + "\n");
            EXPECT_EQ(r.err,
                      std::string(p.name) + ": cannot open " + k.file + ": " + k.reason + ".\n");
        }
    }
}

// Standard output into a pipe: the progress arrives while the run goes on. The layer's probe
// file is a FIFO that nobody reads, so the run stops for good once it has filled it (after about
// 1400 steps of 48 bytes), far before its 5000 steps: it cannot have ended, whatever the speed of
// the machine, when the line of step 1000 is read. A log held back until the end would never
// arrive; the bound only keeps that failure from hanging the test.
TEST(CommandLine, ProgressReachesAPipeWhileTheRunGoesOn) {
    TempDir dir;
    writeMatFile(dir.file("case.mat"), hardening::smallRun(1.0, 5000));
    ASSERT_EQ(mkfifo(dir.file("layer.out").c_str(), 0600), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        execl(TAVREL_BINARY, TAVREL_BINARY, "case.mat", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    const std::string wanted = "Starting the time loop...\nTime Step: 1000/5000 ";
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (log.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;  // the run ended or closed its output
        log.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(out[0]);
    EXPECT_NE(log.find(wanted), std::string::npos) << log;
    EXPECT_EQ(ended, 0) << "the run ended before its log was read";
}

}  // namespace
