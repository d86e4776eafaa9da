// The run's files against one another: an output that is the case file or another output is
// refused before anything truncates it, and a case file that changes between its openings ends
// the run. Each ends with one message and status 1, the files intact, and the check agreeing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/CheckAgreement.hpp"
#include "support/MatFixture.hpp"
#include "support/RunCaptured.hpp"
#include "support/SmallRun.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using namespace hardening;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The small run with a snapshot request of the antenna's Ez after every step.
FixtureCase withSnapshotRequest(FixtureCase c) {
    c.extra.emplace_back("snapshots", MatValue::structure({{"world", MatValue::str("antenna")},
                                                           {"components", MatValue::str("Ez")},
                                                           {"every", MatValue::scalar(1)}}));
    return c;
}

void link(const std::string& dir, const char* target, const char* name) {
    fs::create_symlink(target, dir + "/" + name);
}
void hardLink(const std::string& dir, const char* existing, const char* name) {
    fs::create_hard_link(dir + "/" + existing, dir + "/" + name);
}

struct SameFileCase {
    const char* name;
    bool snapshots;                                   // the case asks for snapshots
    std::function<void(const std::string&)> prepare;  // the folder with case.mat in it
    std::string refusal;                              // empty: the run completes
};

TEST(SameFiles, AnOutputThatIsTheCaseOrAnotherOutputIsRefusedBeforeItIsTruncated) {
    const std::vector<SameFileCase> cases = {
        {"antenna.out a link to the case", false,
         [](const std::string& d) { link(d, "case.mat", "antenna.out"); },
         "Output file antenna.out is the same file as the case file case.mat. Exiting...\n"},
        {"layer.out a hard link of the case", false,
         [](const std::string& d) { hardLink(d, "case.mat", "layer.out"); },
         "Output file layer.out is the same file as the case file case.mat. Exiting...\n"},
        {"wire.out a link to layer.out, which does not exist yet", false,
         [](const std::string& d) { link(d, "layer.out", "wire.out"); },
         "Output file wire.out is the same file as layer.out. Exiting...\n"},
        {"antenna.out a link to a link to wire.out", false,
         [](const std::string& d) {
             link(d, "hop", "antenna.out");
             link(d, "wire.out", "hop");
         },
         "Output file antenna.out is the same file as wire.out. Exiting...\n"},
        {"antenna.out a link through a folder's link back to layer.out", false,
         [](const std::string& d) {
             fs::create_directory(d + "/sub");
             link(d, "..", "sub/up");
             link(d, "sub/up/layer.out", "antenna.out");
         },
         "Output file antenna.out is the same file as layer.out. Exiting...\n"},
        {"layer.out and wire.out hard links of one old file", false,
         [](const std::string& d) {
             std::ofstream(d + "/old") << "old records";
             hardLink(d, "old", "layer.out");
             hardLink(d, "old", "wire.out");
         },
         "Output file wire.out is the same file as layer.out. Exiting...\n"},
        {"snapshots.h5 a link to the case", true,
         [](const std::string& d) { link(d, "case.mat", "snapshots.h5"); },
         "Output file snapshots.h5 is the same file as the case file case.mat. Exiting...\n"},
        {"snapshots.xdmf a hard link of an old antenna.out", true,
         [](const std::string& d) {
             std::ofstream(d + "/antenna.out") << "old records";
             hardLink(d, "antenna.out", "snapshots.xdmf");
         },
         "Output file snapshots.xdmf is the same file as antenna.out. Exiting...\n"},
        {"snapshots.h5 a link to the case, without a request", false,
         [](const std::string& d) { link(d, "case.mat", "snapshots.h5"); }, ""},
        {"every probe file sent to /dev/null", true,
         [](const std::string& d) {
             for (const char* out : {"layer.out", "wire.out", "antenna.out"})
                 link(d, "/dev/null", out);
         },
         ""},
    };
    TempDir sources;
    for (bool snapshots : {false, true}) {
        const FixtureCase c = smallRun();
        writeMatFile(sources.file(snapshots ? "snapshots.mat" : "plain.mat"),
                     snapshots ? withSnapshotRequest(c) : c);
    }
    // The log of a sound run, which a refused run must follow up to its refusal.
    std::string soundLog[2];
    for (int s = 0; s < 2; ++s) {
        TempDir dir;
        fs::copy(sources.file(s ? "snapshots.mat" : "plain.mat"), dir.file("case.mat"));
        const Captured run = runProgram({TAVREL_BINARY, "case.mat"}, dir.path());
        ASSERT_EQ(run.exitCode, 0) << run.out;
        soundLog[s] = run.out;
    }
    for (const SameFileCase& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string source = sources.file(k.snapshots ? "snapshots.mat" : "plain.mat");
        const std::string caseBytes = readFile(source);
        TempDir dir;
        fs::copy(source, dir.file("case.mat"));
        k.prepare(dir.path());
        const Captured run = runProgram({TAVREL_BINARY, "case.mat"}, dir.path());
        EXPECT_EQ(readFile(dir.file("case.mat")), caseBytes);
        if (k.refusal.empty()) {
            EXPECT_EQ(run.exitCode, 0) << run.out;
            EXPECT_EQ(run.out, soundLog[k.snapshots]);
        } else {
            EXPECT_EQ(run.exitCode, 1);
            ASSERT_TRUE(run.out.ends_with(k.refusal)) << run.out;
            // Up to the refusal, the log is the sound run's.
            const std::string before = run.out.substr(0, run.out.size() - k.refusal.size());
            EXPECT_TRUE(soundLog[k.snapshots].starts_with(before)) << run.out;
            EXPECT_EQ(run.out.find("Starting the time loop"), std::string::npos);
            // The old file behind two outputs was truncated once, by the first, and nothing
            // wrote to it: no step ran.
            if (fs::exists(dir.file("old"))) {
                EXPECT_EQ(fs::file_size(dir.file("old")), 0u);
            }
        }
        expectCheckAgreesWithRun(source, {}, k.prepare);
    }
}

// Runs program on case.mat in dir with its standard output through a pipe that takes only the
// first `bytes` bytes of the log: the program then waits in its next write, and change() runs
// while it waits. Returns what the program printed (without the pipe's filling) and its status.
Captured runChangingTheCase(const char* program, const std::string& dir, std::size_t bytes,
                            const std::function<void()>& change) {
    Captured result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    const int capacity = fcntl(fds[1], F_SETPIPE_SZ, 4096);
    if (capacity < 0 || static_cast<std::size_t>(capacity) <= bytes) {
        ADD_FAILURE() << "the pipe takes " << capacity << " bytes, not more than " << bytes;
        return result;
    }
    const std::string filling(static_cast<std::size_t>(capacity) - bytes, '#');
    if (write(fds[1], filling.data(), filling.size()) != static_cast<ssize_t>(filling.size()))
        return result;
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(program, program, "case.mat", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // The pipe is full once the program has written its bytes and waits in its next write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int held = 0;
    while (ioctl(fds[0], FIONREAD, &held) == 0 && held < capacity &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(held, capacity) << "the program did not reach the point of the change";
    change();
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = out.substr(std::min(out.size(), filling.size()));
    return result;
}

struct ChangeCase {
    const char* name;
    MatFormat format;
    std::function<void(const std::string& dir)> change;  // case.mat, other.mat in dir
    bool replacesBytes = true;                           // case.mat then holds other.mat's
};

TEST(ChangedCase, ACaseThatChangesBetweenTheWorldsEndsTheRun) {
    const std::vector<ChangeCase> cases = {
        {"another case renamed over it", MatFormat::V5,
         [](const std::string& d) { fs::rename(d + "/other.mat", d + "/case.mat"); }},
        {"another case renamed over a v7.3 case", MatFormat::V73,
         [](const std::string& d) { fs::rename(d + "/other.mat", d + "/case.mat"); }},
        {"written anew in place", MatFormat::V5,
         [](const std::string& d) {
             fs::copy_file(d + "/other.mat", d + "/case.mat", fs::copy_options::overwrite_existing);
         }},
        {"only its modification time changed", MatFormat::V5,
         [](const std::string& d) {
             const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             utimensat(AT_FDCWD, (d + "/case.mat").c_str(), times, 0);
         },
         false},
    };
    const std::string layerDone = "Adding periodic boundary bricks for World2D.\n";
    const std::string refusal =
        "Reading file case.mat...\n\nMAT-file case.mat changed while it was read: it is not the "
        "file (device, inode, size, modification time) that was opened first. Exiting...\n";
    FixtureCase other = smallRun();
    other.delT = 1.5e-12;
    for (const ChangeCase& k : cases) {
        for (const char* program : {TAVREL_BINARY, TAVREL_CHECK_BINARY}) {
            SCOPED_TRACE(std::string(k.name) + ", " + program);
            TempDir dir;
            writeMatFile(dir.file("case.mat"), smallRun(), k.format);
            writeMatFile(dir.file("other.mat"), other, k.format);
            const std::string otherBytes = readFile(dir.file("other.mat"));
            // The layer's log: the program waits for the pipe before the wire's first line.
            const Captured sound = runProgram({program, "case.mat"}, dir.path());
            ASSERT_EQ(sound.exitCode, 0) << sound.out;
            const std::size_t at = sound.out.find(layerDone);
            ASSERT_NE(at, std::string::npos);
            const std::string layerLog = sound.out.substr(0, at + layerDone.size());
            fs::remove(dir.file("layer.out"));
            fs::remove(dir.file("wire.out"));
            fs::remove(dir.file("antenna.out"));

            const Captured run = runChangingTheCase(program, dir.path(), layerLog.size(),
                                                    [&] { k.change(dir.path()); });
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.out, layerLog + refusal);
            // The wire refused before making its file; the case is what the change left.
            EXPECT_FALSE(fs::exists(dir.file("wire.out")));
            if (k.replacesBytes) {
                EXPECT_EQ(readFile(dir.file("case.mat")), otherBytes);
            }
        }
    }
}

}  // namespace
