#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/RunCaptured.hpp"

// tavrel-check against tavrel on the same MAT-file. Header-only and for tavrel_tests alone, which
// defines the two programs' paths (TAVREL_BINARY, TAVREL_CHECK_BINARY).
namespace testing_support {

inline const std::string kTimeLoopLine = "Starting the time loop...\n";
inline const std::string kCheckPassedLine =
    "No problems found: the run would start its time loop.\n";

// What the check prints for a run that printed runOut: the same log up to the time loop; then,
// for a run that completed, the check's final line, and for a run that ended in its first step,
// that step's message.
inline std::string checkLogFor(const Captured& run) {
    const std::size_t at = run.out.find(kTimeLoopLine);
    if (at == std::string::npos) return run.out;
    if (run.exitCode == 0) return run.out.substr(0, at) + kCheckPassedLine;
    return run.out.substr(0, at) + run.out.substr(at + kTimeLoopLine.size());
}

// The names in a folder, sorted.
inline std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs tavrel and tavrel-check on copies of the MAT-file at matFile (a file or a folder), each in
// a fresh folder that prepare (if given) may add to, as "PROGRAM case.mat" with env added to the
// environment. Expects the check's standard output and status to be the run's (checkLogFor) and
// its folder to hold the same names afterwards as before. Returns the run, and the check in
// *checked when it is given.
inline Captured expectCheckAgreesWithRun(
    const std::string& matFile, const std::vector<std::string>& env = {},
    const std::function<void(const std::string& dir)>& prepare = {}, Captured* checked = nullptr) {
    namespace fs = std::filesystem;
    auto runIn = [&](const TempDir& dir, const char* program) {
        fs::copy(matFile, dir.file("case.mat"), fs::copy_options::recursive);
        if (prepare) prepare(dir.path());
        std::vector<std::string> argv = {"/usr/bin/env"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(program);
        argv.push_back("case.mat");
        return runProgram(argv, dir.path());
    };
    TempDir runDir, checkDir;
    const Captured run = runIn(runDir, TAVREL_BINARY);
    const Captured check = runIn(checkDir, TAVREL_CHECK_BINARY);
    EXPECT_EQ(check.out, checkLogFor(run)) << "tavrel's stderr: " << run.err;
    EXPECT_EQ(check.exitCode, run.exitCode) << check.err;
    std::vector<std::string> expected = {"case.mat"};
    if (prepare) {
        TempDir fresh;
        fs::copy(matFile, fresh.file("case.mat"), fs::copy_options::recursive);
        prepare(fresh.path());
        expected = namesIn(fresh.path());
    }
    EXPECT_EQ(namesIn(checkDir.path()), expected);
    if (checked) *checked = check;
    return run;
}

// The last line of text, without its newline; empty for an empty text.
inline std::string lastLine(const std::string& text) {
    if (text.empty()) return {};
    const std::size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos || start >= end ? 0 : start + 1,
                       end - (start == std::string::npos || start >= end ? 0 : start + 1));
}

}  // namespace testing_support
