#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "SnapshotCase.hpp"
#include "support/HardeningRun.hpp"

namespace snapshot_test {

// One refused value of a request variable ("snapshots", "spectra") and the end of standard output
// it gives.
struct RequestRefusal {
    const char* label;
    MatValue value;
    std::string message;
};

// tavrel and tavrel-check, on the plane-wave case with the variable set to each value, end with
// status 1 and the same output, its message last, before the time loop; the run creates none of
// files and the check creates nothing at all.
inline void expectRefusedBeforeTheLoop(const char* variable,
                                       const std::vector<RequestRefusal>& table,
                                       const std::vector<const char*>& files, int parallel) {
    namespace fs = std::filesystem;
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<BoundedJob> jobs;
    for (const RequestRefusal& c : table) {
        FixtureCase fixture = planeWaveCase();
        fixture.extra.emplace_back(variable, c.value);
        for (const char* program : {TAVREL_BINARY, TAVREL_CHECK_BINARY}) {
            dirs.push_back(std::make_unique<TempDir>());
            writeMatFile(dirs.back()->file("case.mat"), fixture);
            BoundedJob job;
            job.argv = {program, "case.mat"};
            job.dir = dirs.back()->path();
            job.timeoutSeconds = 60.0;
            jobs.push_back(job);
        }
    }
    const std::vector<BoundedRun> runs = runBounded(jobs, parallel);
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].label);
        const Captured& r = runs[2 * i].captured;
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.ends_with("Adding boundary bricks for World3D.\n" + table[i].message))
            << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
        for (const char* file : files) EXPECT_FALSE(fs::exists(dirs[2 * i]->file(file))) << file;

        const Captured& check = runs[2 * i + 1].captured;
        EXPECT_EQ(check.exitCode, 1);
        EXPECT_EQ(check.out, r.out);
        EXPECT_EQ(std::distance(fs::directory_iterator(dirs[2 * i + 1]->path()),
                                fs::directory_iterator{}),
                  1)
            << "tavrel-check left a file beside case.mat";
    }
}

}  // namespace snapshot_test
