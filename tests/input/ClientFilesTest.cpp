// Files written by a real client (scipy) and in v7.3 give the same world, cell for cell, as the
// libmatio-written v5 file of the same description.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "cells/DielectricECell.hpp"
#include "cells/LorentzCell.hpp"
#include "cells/PMLCell.hpp"
#include "support/V5Layout.hpp"
#include "support/MatFixture.hpp"
#include "support/RunCaptured.hpp"
#include "support/WorldInChild.hpp"
#include "world/World3D.hpp"

namespace {

using namespace testing_support;

// The world of tests/fixtures/small_world.py.
FixtureCase smallWorld() {
    FixtureCase c;
    // The three grid steps differ, so a reader that swapped two axes would fail the comparison.
    c.delX = 0.001;
    c.delY = 0.002;
    c.delZ = 0.003;
    c.delT = 1e-12;
    c.source = {0.0, 1.0, 0.5, 0.0};
    FixtureMap map = FixtureMap::uniform(3, 2, 2, dielectricCell(1.0));
    // Gives the cells the values 1.0, 2.0 and so on up to 12.0 for the 3 x 2 x 2 map, so
    // dielectric cells that change places can be told apart. It has to run before the three
    // assignments below, which it would otherwise overwrite.
    for (std::size_t j = 0; j < map.cells.size(); ++j)
        map.cells[j] = dielectricCell(1.0 + static_cast<double>(j));
    map.at(0, 0, 0) = pmlCell(1e3, 2e3, 3e3, 1.5, 2.5, 3.5, 4.5);
    map.at(2, 1, 0) = lorentzCell(2, {1e15, 2e15}, {3e15, 4e15}, {5e13, 6e13});
    map.at(1, 0, 1) = pmlCell(0.0, 10.0, 0.0, 1.0, 1.0, 2.0, 1.0);
    c.antenna = map;
    c.antennaProbes = FixtureProbes{{0, 0, 0}, {2, 1, 1}};
    return c;
}

// Picks the class from a, then requires b to be of that class before its fields are read. A failed
// ASSERT returns from this helper alone, so the caller still goes on to the next cell.
void expectSameCell(const Cell* a, const Cell* b) {
    if (const auto* d = dynamic_cast<const DielectricECell*>(a)) {
        const auto* e = dynamic_cast<const DielectricECell*>(b);
        ASSERT_NE(e, nullptr);
        // Exact equality without a tolerance: both files are meant to carry the same doubles, so
        // what is computed from them must agree too.
        EXPECT_EQ(d->eCoef, e->eCoef);
        EXPECT_EQ(d->hCoef, e->hCoef);
    } else if (const auto* p = dynamic_cast<const PMLCell*>(a)) {
        const auto* q = dynamic_cast<const PMLCell*>(b);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(p->sxDelT, q->sxDelT);
        EXPECT_EQ(p->syDelT, q->syDelT);
        EXPECT_EQ(p->szDelT, q->szDelT);
        EXPECT_EQ(p->kx2Eps0, q->kx2Eps0);
        EXPECT_EQ(p->ky2Eps0, q->ky2Eps0);
        EXPECT_EQ(p->kz2Eps0, q->kz2Eps0);
        EXPECT_EQ(p->eps, q->eps);
    } else if (const auto* l = dynamic_cast<const LorentzCell*>(a)) {
        const auto* m = dynamic_cast<const LorentzCell*>(b);
        ASSERT_NE(m, nullptr);
        // The loop below indexes the arrays of both cells up to l's pole count, so the counts must
        // agree first.
        ASSERT_EQ(l->numPoles, m->numPoles);
        for (int k = 0; k < l->numPoles; ++k) {
            EXPECT_EQ(l->alpha[k], m->alpha[k]);
            EXPECT_EQ(l->xi[k], m->xi[k]);
            EXPECT_EQ(l->gamma[k], m->gamma[k]);
        }
        EXPECT_EQ(l->c1, m->c1);
        EXPECT_EQ(l->c3, m->c3);
    } else {
        // A null a ends here as well, since dynamic_cast of a null pointer gives null in each
        // branch above.
        FAIL() << "unexpected cell class";
    }
}

void expectSameWorld(const World3D& a, const World3D& b) {
    EXPECT_EQ(a.NX, b.NX);
    EXPECT_EQ(a.NY, b.NY);
    EXPECT_EQ(a.NZ, b.NZ);
    EXPECT_EQ(a.delX, b.delX);
    EXPECT_EQ(a.delY, b.delY);
    EXPECT_EQ(a.delZ, b.delZ);
    EXPECT_EQ(a.delT, b.delT);
    EXPECT_EQ(a.source, b.source);
    EXPECT_EQ(a.nPMLx, b.nPMLx);
    EXPECT_EQ(a.outX, b.outX);
    EXPECT_EQ(a.outY, b.outY);
    EXPECT_EQ(a.outZ, b.outZ);
    // Stops here on a mismatch, because the loop uses a's size to index b's cells.
    ASSERT_EQ(a.cells.size(), b.cells.size());
    for (std::size_t j = 0; j < a.cells.size(); ++j) {
        SCOPED_TRACE("cell " + std::to_string(j));
        expectSameCell(a.cells[j], b.cells[j]);
    }
}

// The standard output of the construction with the file's path taken out.
std::string constructionOutput(const TempDir& dir, const std::string& file) {
    // The name is passed relative to dir, and the same string is searched for in the output below.
    const Captured run =
        buildWorldInChild(dir.path(), WorldClass::World3D, file, "objectMap3D", "antenna.out");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    std::string out;
    // Copies the text between matches and puts F for each match. With file "ours.mat" and output
    // "x ours.mat y", the match is at 2, "x " and F are appended, from becomes 2 + 8 = 10, and the
    // tail gives "x F y". The name must not be empty: an empty match would never move from
    // forward.
    std::size_t from = 0;
    for (std::size_t at; (at = run.out.find(file, from)) != std::string::npos;
         from = at + file.size())
        out.append(run.out, from, at - from).append("F");
    // Adds what follows the last match, or the whole output if the name does not occur.
    return out.append(run.out, from);
}

TEST(ClientFiles, ScipyFilesPlainAndCompressedGiveTheSameWorld) {
    // The interpreter is looked for first, so the shell command runs only if it is there. A
    // machine without it, or without scipy, skips the test instead of failing it.
    if (access(PYTHON_WITH_SCIPY, X_OK) != 0 ||
        std::system(PYTHON_WITH_SCIPY " -c 'import scipy.io' 2>/dev/null") != 0)
        GTEST_SKIP() << "no scipy at " PYTHON_WITH_SCIPY;
    TempDir dir;
    writeMatFile(dir.file("ours.mat"), smallWorld(), MatFormat::V5);
    World3D ours(dir.file("ours.mat").c_str(), "objectMap3D", dir.file("ours.out").c_str());
    const std::string oursOutput = constructionOutput(dir, "ours.mat");

    for (const char* mode : {"plain", "compressed"}) {
        SCOPED_TRACE(mode);
        const std::string name = std::string("scipy-") + mode + ".mat";
        const std::string command = std::string(PYTHON_WITH_SCIPY " ") + TAVREL_SOURCE_DIR +
                                    "/tests/fixtures/small_world.py " + dir.file(name) + " " + mode;
        // Without the file the script writes there is nothing to compare, so a failure ends the
        // whole test and shows the command.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        World3D theirs(dir.file(name).c_str(), "objectMap3D", dir.file("theirs.out").c_str());
        expectSameWorld(ours, theirs);
        EXPECT_EQ(constructionOutput(dir, name), oursOutput);

        // The same file with a MATLAB string stored before the other variables.
        std::ifstream in(dir.file(name), std::ios::binary);
        const std::string bytes = hardening::withInserted(
            {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, 0,
            hardening::stringVariable("note"), std::string(mode) == "compressed");
        const std::string noted = std::string("noted-") + mode + ".mat";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before World3D opens it.
        std::ofstream(dir.file(noted), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        World3D withString(dir.file(noted).c_str(), "objectMap3D", dir.file("noted.out").c_str());
        expectSameWorld(ours, withString);
        EXPECT_EQ(constructionOutput(dir, noted), oursOutput);
    }
}

TEST(ClientFiles, AV73FileGivesTheSameWorld) {
    TempDir dir;
    writeMatFile(dir.file("v5.mat"), smallWorld(), MatFormat::V5);
    writeMatFile(dir.file("v73.mat"), smallWorld(), MatFormat::V73);
    World3D v5(dir.file("v5.mat").c_str(), "objectMap3D", dir.file("v5.out").c_str());
    World3D v73(dir.file("v73.mat").c_str(), "objectMap3D", dir.file("v73.out").c_str());
    expectSameWorld(v5, v73);
    // The two file names differ, so the outputs can match only because constructionOutput replaces
    // them.
    EXPECT_EQ(constructionOutput(dir, "v73.mat"), constructionOutput(dir, "v5.mat"));
}

}  // namespace
