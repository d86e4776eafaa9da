// Building a world from a MAT-file: its output, steps, cells, PML counts, probes and 2-D source.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cells/DielectricECell.hpp"
#include "cells/GridSteps.hpp"
#include "cells/LorentzCell.hpp"
#include "cells/MaterialClasses.hpp"
#include "cells/PMLCell.hpp"
#include "support/MatFixture.hpp"
#include "support/RunCaptured.hpp"
#include "support/WorldInChild.hpp"
#include "world/World2D.hpp"
#include "world/World3D.hpp"

namespace {

using namespace testing_support;

std::string readFile(const std::string& path) {
    // Binary mode keeps the probe records byte for byte. A file that cannot be opened reads as an
    // empty string, so callers compare the size before they look inside.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 3 x 2 x 4 antenna world: dielectric with a PML cell at the low corner, two probes.
FixtureCase antennaCase() {
    FixtureCase c;
    c.delX = 0.001;
    c.delY = 0.002;
    c.delZ = 0.003;
    c.delT = 1e-12;
    c.source = {0.0, 1.0, 0.5, 0.0};
    c.antenna = FixtureMap::uniform(3, 2, 4, dielectricCell(2.0));
    // This corner cell lies on none of the centre lines of a 3 x 2 x 4 world, which run through x
    // = 1, y = 1 and z = 2. That is why the tests that print the reading expect PML counts of 0 0
    // 0 although the world holds a PML cell.
    c.antenna->at(0, 0, 0) = pmlCell(1, 2, 3, 4, 5, 6, 7);
    c.antennaProbes = FixtureProbes{{0, 0, 0}, {2, 1, 3}};
    return c;
}

TEST(WorldConstruction, PrintsTheWholeReadingOutputInOrder) {
    TempDir dir;
    writeMatFile(dir.file("case.mat"), antennaCase());
    // The relative file names work because the child changes into the temporary directory first;
    // the output then shows the short name and does not depend on where that directory is.
    const Captured run = buildWorldInChild(dir.path(), WorldClass::World3D, "case.mat",
                                           "objectMap3D", "antenna.out");
    EXPECT_EQ(run.exitCode, 0);
    // The file is announced twice, once for the world and once for the probe list. The whole text
    // is compared, so a change in wording, spacing or order fails here.
    EXPECT_EQ(run.out,
              "Reading file case.mat...\n\n"
              "delX = 0.001 \n"
              "delY = 0.002 \n"
              "delZ = 0.003 \n"
              "delT = 1e-12 \n"
              "Source is of length 4 \n"
              "objectMap3D is of size 3 2 4  = 24\n"
              "Done.\n"
              "Number of PMLs in x-y-z: 0 0 0\n"
              "Reading file case.mat...\n\n"
              "There are 2 output cells in objectMap3D_outputIndices.\n");
    EXPECT_TRUE(std::filesystem::exists(dir.file("antenna.out")));
}

TEST(WorldConstruction, WorldReadsItsStepsSourceAndExtents) {
    TempDir dir;
    FixtureCase c = antennaCase();
    // The three extents differ from one another, so a swap of two of them would show. The probes
    // of the antenna case stay in the file, but with a null output name none are taken up.
    c.antenna = FixtureMap::uniform(4, 1, 6, dielectricCell(1.0));
    writeMatFile(dir.file("case.mat"), c);
    World3D w(dir.file("case.mat").c_str(), "objectMap3D", nullptr);
    EXPECT_EQ(w.NX, 4);
    EXPECT_EQ(w.NY, 1);
    EXPECT_EQ(w.NZ, 6);
    EXPECT_EQ(w.delX, 0.001);
    EXPECT_EQ(w.delY, 0.002);
    EXPECT_EQ(w.delZ, 0.003);
    EXPECT_EQ(w.delT, 1e-12);
    // The steps read from the file are also written to their process-wide copies. This world is
    // built in the test's own process, so the copies can be read directly.
    EXPECT_EQ(gDelX, 0.001);
    EXPECT_EQ(gDelY, 0.002);
    EXPECT_EQ(gDelZ, 0.003);
    EXPECT_EQ(gDelT, 1e-12);
    EXPECT_EQ(w.sourceLength, 4);
    EXPECT_EQ(w.source, (std::vector<double>{0.0, 1.0, 0.5, 0.0}));
    EXPECT_EQ(w.cells.size(), 24u);
    // Read, linked inside, faces still open; no output file without a name.
    EXPECT_EQ(w.cellAt(1, 0, 1)->backX, w.cellAt(0, 0, 1));
    EXPECT_EQ(w.cellAt(0, 0, 0)->backZ, nullptr);
    EXPECT_EQ(w.outFile, nullptr);
    EXPECT_EQ(w.numOutputCells, 0);
}

// Element j of the map becomes cells[j]: its epsr is 1 + j, so each cell shows where it came from.
TEST(WorldConstruction, ElementOrderIsXFastestThenYThenZ) {
    TempDir dir;
    FixtureCase c = antennaCase();
    FixtureMap map = FixtureMap::uniform(3, 2, 4, dielectricCell(1.0));
    for (std::size_t j = 0; j < map.cells.size(); ++j)
        map.cells[j] = dielectricCell(1.0 + static_cast<double>(j));
    c.antenna = map;
    writeMatFile(dir.file("case.mat"), c);
    World3D w(dir.file("case.mat").c_str(), "objectMap3D", nullptr);
    // The reference cell is made after the world has been read, under the same process-wide steps,
    // and by the same constructor, so the coefficients can be compared exactly and without a
    // tolerance.
    const auto eCoefFor = [](double epsr) { return DielectricECell(epsr).eCoef; };
    // In a 3 x 2 x 4 map one step in x moves 1 element, one in y moves 3 and one in z moves 3 * 2
    // = 6. Cell (0,1,0) is therefore element 3 with epsr 4, and cell (0,0,1) element 6 with epsr
    // 7.
    EXPECT_EQ(dynamic_cast<const DielectricECell*>(w.cellAt(1, 0, 0))->eCoef, eCoefFor(2.0));
    EXPECT_EQ(dynamic_cast<const DielectricECell*>(w.cellAt(0, 1, 0))->eCoef, eCoefFor(1.0 + 3));
    EXPECT_EQ(dynamic_cast<const DielectricECell*>(w.cellAt(0, 0, 1))->eCoef, eCoefFor(1.0 + 6));
    for (std::size_t j = 0; j < w.cells.size(); ++j)
        EXPECT_EQ(dynamic_cast<const DielectricECell*>(w.cells[j])->eCoef,
                  eCoefFor(1.0 + static_cast<double>(j)))
            << "cell " << j;
}

// However the map is written (a compact map's index keeps one, two or four bytes a cell by its
// count of materials) and whichever planes a process makes, cell j comes from element j (epsr
// 1 + j), the planes not made have no cells, and the census counts every cell of every plane.
TEST(WorldConstruction, EachCellComesFromItsOwnElementInEveryFormAndSlab) {
    using NumClass = MatValue::NumClass;
    const struct {
        const char* name;
        std::int32_t nx, ny, nz;
        bool compact;
        NumClass index;
        // Held is the slab of planes the process asks for and made is the slab that gets cells,
        // both half open. Made reaches one plane further on each side, clipped to the world: held
        // {1, 3} of 5 planes makes {0, 4}, while held {2, 4} of 4 makes {1, 4}.
        Slab held, made;
    } cases[] = {
        {"map, every plane", 3, 2, 4, false, NumClass::UInt8, {0, 4}, {0, 4}},
        {"map, planes 1 to 2", 3, 2, 5, false, NumClass::UInt8, {1, 3}, {0, 4}},
        {"compact of 24, every plane", 3, 2, 4, true, NumClass::UInt8, {0, 4}, {0, 4}},
        {"compact of 288, planes 2 to 3", 9, 8, 4, true, NumClass::UInt16, {2, 4}, {1, 4}},
        {"compact of 65,600, planes 0 to 19", 41, 40, 40, true, NumClass::Double, {0, 20}, {0, 21}},
    };
    const auto eCoefFor = [](double epsr) { return DielectricECell(epsr).eCoef; };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        TempDir dir;
        FixtureCase c = antennaCase();
        FixtureMap map = FixtureMap::uniform(t.nx, t.ny, t.nz, dielectricCell(1.0));
        for (std::size_t j = 0; j < map.cells.size(); ++j)
            map.cells[j] = dielectricCell(1.0 + static_cast<double>(j));
        c.antenna = map;
        MatVariables vars = c.variables();
        // The compact form takes the place of the plain map under the same variable name, so the
        // construction below is the same call for both forms.
        if (t.compact) setCompactMap(vars, "objectMap3D", map, t.index);
        writeMatFile(dir.file("case.mat"), vars);
        const Slab held = t.held;
        // The last argument is called with the world and answers which planes to hold. The lambda
        // keeps its own copy of the slab.
        World3D w(dir.file("case.mat").c_str(), "objectMap3D", nullptr, OutputFileMode::create,
                  [held](const World3D&) { return held; });
        EXPECT_EQ(w.madePlanes.z0, t.made.z0);
        EXPECT_EQ(w.madePlanes.z1, t.made.z1);
        // The loop covers planes that were not made as well: the census has to describe the whole
        // world even when the process holds a part of it.
        for (std::int32_t z = 0; z < t.nz; ++z)
            EXPECT_EQ(w.census.cellsOf(z, materialIndex<DielectricECell>()),
                      static_cast<std::uint64_t>(t.nx * t.ny))
                << "plane " << z;
        // Mismatches are counted and checked once, so a wrong mapping gives one failure instead of
        // one for each of up to 65,600 cells.
        std::size_t wrong = 0;
        for (std::size_t j = 0; j < map.cells.size(); ++j) {
            // Elements run plane by plane, so the plane is the element number divided by the cells
            // in a plane: in the 9 x 8 world element 150 is in plane 150 / 72 = 2.
            const auto z = static_cast<std::int32_t>(j / static_cast<std::size_t>(t.nx * t.ny));
            const auto* cell = dynamic_cast<const DielectricECell*>(w.cellAtIndex(j));
            const bool made = z >= t.made.z0 && z < t.made.z1;
            // A plane that was not made must answer with null, and the cast of a null pointer is
            // null again. A cell present where none should be is therefore as wrong as a missing
            // one, and the coefficient is read only where a cell is known to be due.
            if ((cell != nullptr) != made ||
                (made && cell->eCoef != eCoefFor(1.0 + static_cast<double>(j))))
                ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        // A ghost plane is linked to the held planes only.
        if (t.made.z0 < t.held.z0) {
            // The held plane needs its lower neighbour, so the link into the ghost plane exists.
            // The ghost plane's own outward link stays null, also where the whole world has
            // another plane below it, as with held planes 2 to 3, whose ghost is plane 1.
            EXPECT_EQ(w.cellAt(0, 0, t.held.z0)->backZ, w.cellAt(0, 0, t.made.z0));
            EXPECT_EQ(w.cellAt(0, 0, t.made.z0)->backZ, nullptr);
        }
    }
}

// Each class's constructor gets its own fields in its own order: a cell read from the file equals,
// coefficient for coefficient, the cell made directly from the same values.
TEST(WorldConstruction, CellsOfEachClassCarryTheCoefficientsOfTheirOwnFields) {
    TempDir dir;
    FixtureCase c = antennaCase();
    FixtureMap map = FixtureMap::uniform(3, 1, 1, dielectricCell(3.5));
    // The seven values are all different, so two fields passed in the wrong order would change at
    // least one of the coefficients compared below.
    map.at(1, 0, 0) = pmlCell(1e3, 2e3, 3e3, 1.5, 2.5, 3.5, 4.5);
    // numPoles 2.9 is two poles; the arrays may be longer than that.
    map.at(2, 0, 0) = lorentzCell(2.9, {1e15, 2e15, 9}, {3e15, 4e15, 9}, {5e13, 6e13, 9});
    c.antenna = map;
    writeMatFile(dir.file("case.mat"), c);
    World3D w(dir.file("case.mat").c_str(), "objectMap3D", nullptr);

    const auto& d = dynamic_cast<const DielectricECell&>(*w.cells[0]);
    const DielectricECell dRef(3.5);
    EXPECT_EQ(d.eCoef, dRef.eCoef);
    EXPECT_EQ(d.hCoef, dRef.hCoef);

    const auto& p = dynamic_cast<const PMLCell&>(*w.cells[1]);
    const PMLCell pRef(1e3, 2e3, 3e3, 1.5, 2.5, 3.5, 4.5);
    EXPECT_EQ(p.sxDelT, pRef.sxDelT);
    EXPECT_EQ(p.syDelT, pRef.syDelT);
    EXPECT_EQ(p.szDelT, pRef.szDelT);
    EXPECT_EQ(p.kx2Eps0, pRef.kx2Eps0);
    EXPECT_EQ(p.ky2Eps0, pRef.ky2Eps0);
    EXPECT_EQ(p.kz2Eps0, pRef.kz2Eps0);
    EXPECT_EQ(p.delT2Eps0, pRef.delT2Eps0);
    EXPECT_EQ(p.eps, pRef.eps);

    const auto& l = dynamic_cast<const LorentzCell&>(*w.cells[2]);
    const double plasmon[] = {1e15, 2e15}, oscillator[] = {3e15, 4e15}, damping[] = {5e13, 6e13};
    // Reference cells are made after the file has been read, so they are built under the steps of
    // that file.
    const LorentzCell lRef(2, plasmon, oscillator, damping);
    ASSERT_EQ(l.numPoles, 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(l.alpha[k], lRef.alpha[k]);
        EXPECT_EQ(l.xi[k], lRef.xi[k]);
        EXPECT_EQ(l.gamma[k], lRef.gamma[k]);
    }
    EXPECT_EQ(l.c1, lRef.c1);
    EXPECT_EQ(l.c2, lRef.c2);
    EXPECT_EQ(l.c3, lRef.c3);
    EXPECT_EQ(l.hCoef, lRef.hCoef);
}

TEST(WorldConstruction, NumbersOfAnyClassAreTakenAsDoubles) {
    TempDir dir;
    FixtureCase c = antennaCase();
    c.antenna = FixtureMap::uniform(2, 1, 2, dielectricCell(1.0));
    c.antenna->at(1, 0, 0).fields = {{"epsr", MatValue::scalar(4, MatValue::NumClass::Int8)}};
    // The probe list is supplied in the extra variables instead, in another number class, so the
    // usual one is left out.
    c.antennaProbes.reset();
    // The extra variables stand in for the fixture's usual values of the same name: the world is
    // expected to report 0.5 for delX and not 0.001.
    c.extra = {{"delX", MatValue::scalar(0.5, MatValue::NumClass::Single)},
               {"source", MatValue::row({1, 0, 1}, MatValue::NumClass::Logical)},
               {"objectMap3D_outputIndices",
                MatValue::matrix({3, 1}, {1, 0, 1}, MatValue::NumClass::UInt16)}};
    writeMatFile(dir.file("case.mat"), c);
    World3D w(dir.file("case.mat").c_str(), "objectMap3D", dir.file("antenna.out").c_str());
    EXPECT_EQ(w.delX, 0.5);
    EXPECT_EQ(w.source, (std::vector<double>{1, 0, 1}));
    EXPECT_EQ(dynamic_cast<const DielectricECell&>(*w.cells[1]).eCoef, DielectricECell(4).eCoef);
    ASSERT_EQ(w.numOutputCells, 1);
    EXPECT_EQ(w.outX[0], 1);
    EXPECT_EQ(w.outZ[0], 1);
}

// The supported source shapes: a row or a column of two or more samples, or an empty vector.
TEST(WorldConstruction, SourceRowsColumnsAndEmptyVectorsAreAccepted) {
    struct Case {
        std::vector<std::size_t> dims;
        int length;
    };
    // Either dimension may be the zero one, and both forms of an empty source must still let the
    // construction finish with a length of 0.
    const std::vector<Case> cases = {{{1, 5}, 5}, {{5, 1}, 5}, {{1, 0}, 0}, {{0, 4}, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.dims[0]) + " by " + std::to_string(k.dims[1]));
        TempDir dir;
        FixtureCase c = antennaCase();
        std::vector<double> values(static_cast<std::size_t>(k.length));
        for (int i = 0; i < k.length; ++i) values[static_cast<std::size_t>(i)] = i + 1;
        c.extra = {{"source", MatValue::matrix(k.dims, values)}};
        writeMatFile(dir.file("case.mat"), c);
        const Captured run =
            buildWorldInChild(dir.path(), WorldClass::World3D, "case.mat", "objectMap3D", nullptr);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.out.find("Source is of length " + std::to_string(k.length) + " \n"),
                  std::string::npos);
    }
}

TEST(WorldConstruction, AScalarStoredAsAMatrixUsesItsFirstElement) {
    TempDir dir;
    FixtureCase c = antennaCase();
    // The other elements are 9, so reading any of them instead of the first would show.
    c.extra = {{"delY", MatValue::matrix({2, 2}, {0.25, 9, 9, 9})}};
    writeMatFile(dir.file("case.mat"), c);
    World3D w(dir.file("case.mat").c_str(), "objectMap3D", nullptr);
    EXPECT_EQ(w.delY, 0.25);
}

// The PML thickness is counted from the low end of each centre line (index half the extent).
TEST(CountPMLs, CountsFromTheLowEndOfEachCentreLine) {
    // The predicate says which cells are PML, and the last three numbers are the counts expected
    // in x, y and z. Each count stops at the first cell that is not PML, so the far side of the
    // two-cell shell adds nothing.
    struct Case {
        const char* what;
        std::int32_t nx, ny, nz;
        std::function<bool(std::int32_t, std::int32_t, std::int32_t)> pml;
        std::int32_t x, y, z;
    };
    const std::vector<Case> cases = {
        {"no PML", 4, 3, 5, [](auto, auto, auto) { return false; }, 0, 0, 0},
        {"all PML", 4, 3, 5, [](auto, auto, auto) { return true; }, 4, 3, 5},
        {"two-cell shell", 10, 11, 12,
         [](auto x, auto y, auto z) {
             return x < 2 || x >= 8 || y < 2 || y >= 9 || z < 2 || z >= 10;
         },
         2, 2, 2},
        // Only the centre line counts: PML at x = 0 off the centre line y = 5 is not seen.
        {"off the centre line", 10, 11, 12, [](auto x, auto y, auto) { return x == 0 && y != 5; },
         0, 0, 0},
        // Even 10 uses centre 5, odd 11 uses 5: a PML plane at y = 5 shows in x and z.
        {"centre plane", 10, 11, 12, [](auto, auto y, auto) { return y == 5; }, 10, 0, 12},
        // A one-cell-thick world's y line is its centre cell.
        {"2-D, PML centre", 5, 1, 7, [](auto x, auto, auto z) { return x == 2 && z == 3; }, 0, 1,
         0},
        {"2-D, no PML centre", 5, 1, 7, [](auto x, auto, auto) { return x == 0; }, 1, 0, 0},
        {"empty world", 0, 3, 3, [](auto, auto, auto) { return true; }, 0, 0, 0},
    };
    // These worlds are made cell by cell and not from a file, so nothing else here sets the time
    // step before the cells are built.
    gDelT = 1e-12;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        World3D w;
        w.createCells(k.nx, k.ny, k.nz, [&](CellArena& arena, std::int32_t j) -> Cell* {
            // The cell number is taken apart with x fastest: in the 4 x 3 x 5 world, 17 gives x =
            // 1, y = 4 % 3 = 1 and z = 17 / 12 = 1. In the empty world nx is 0, so this relies on
            // no cell being asked for there.
            const std::int32_t x = j % k.nx, y = (j / k.nx) % k.ny, z = j / (k.nx * k.ny);
            if (k.pml(x, y, z)) return arena.make<PMLCell>(1, 1, 1, 1, 1, 1, 1);
            return arena.make<DielectricECell>(1.0);
        });
        // The count is run twice: the child's run yields the printed line, but what it stores in
        // the world stays in the child, so the parent repeats it to have the three fields to
        // compare.
        const Captured run = runInChild([&] { w.countPMLs(); });
        w.countPMLs();
        EXPECT_EQ(w.nPMLx, k.x);
        EXPECT_EQ(w.nPMLy, k.y);
        EXPECT_EQ(w.nPMLz, k.z);
        EXPECT_EQ(run.out, "Number of PMLs in x-y-z: " + std::to_string(k.x) + " " +
                               std::to_string(k.y) + " " + std::to_string(k.z) + "\n");
    }
}

// Probe records: 48 bytes each, six fields in order, one per probe per step, probe order inside.
TEST(ProbeOutput, FileHoldsOneRecordPerProbePerStepInOrder) {
    TempDir dir;
    FixtureCase c = antennaCase();
    // Column (2.7, 0, 0) truncates to x = 2; (1, 0, 0) is the second cell along x.
    c.antennaProbes = FixtureProbes{{2.7, 0, 0}, {1, 0, 0}};
    writeMatFile(dir.file("case.mat"), c);
    const std::string out = dir.file("antenna.out");
    World3D w(dir.file("case.mat").c_str(), "objectMap3D", out.c_str());
    ASSERT_EQ(w.numOutputCells, 2);
    EXPECT_EQ(w.outX, (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(w.outY, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(w.outZ, (std::vector<std::int32_t>{0, 0}));

    const int steps = 10;
    for (int s = 1; s <= steps; ++s) {
        for (int p = 0; p < 2; ++p) {
            Cell* cell = w.cellAt(p == 0 ? 2 : 1, 0, 0);
            double* fields[] = {&cell->Ex, &cell->Ey, &cell->Ez, &cell->Hx, &cell->Hy, &cell->Hz};
            // Step, probe and field can be read back from the value: step 3, probe 1, field 3 (Hx)
            // is 313. A record written in the wrong place or order therefore shows which one it
            // was.
            for (int f = 0; f < 6; ++f) *fields[f] = 100.0 * s + 10.0 * p + f;
        }
        w.writeOutput();
    }
    // The records may still sit in the stream's buffer, so the output is finished before the file
    // is read back.
    w.finishOutput();

    const std::string bytes = readFile(out);
    // Ten steps of two probes at 48 bytes make 960 bytes. The size is asserted before the loop
    // copies records out of the string.
    ASSERT_EQ(bytes.size(), 48u * 2 * steps);
    for (std::size_t r = 0; r < 2 * steps; ++r) {
        double record[6];
        std::memcpy(record, bytes.data() + 48 * r, 48);
        // Record 5 starts at byte 240 and belongs to step 5 / 2 + 1 = 3 and probe 5 % 2 = 1.
        const double step = static_cast<double>(r / 2 + 1), probe = static_cast<double>(r % 2);
        for (int f = 0; f < 6; ++f) EXPECT_EQ(record[f], 100.0 * step + 10.0 * probe + f) << r;
    }
}

TEST(ProbeOutput, AMissingIndexVariableLeavesAnEmptyFileAndNoProbes) {
    TempDir dir;
    FixtureCase c = antennaCase();
    // Without the value the variable is not written at all, which differs from an empty list: here
    // the world gives up its output stream, there it keeps it.
    c.antennaProbes.reset();
    writeMatFile(dir.file("case.mat"), c);
    const Captured run = buildWorldInChild(dir.path(), WorldClass::World3D, "case.mat",
                                           "objectMap3D", "antenna.out");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.ends_with(
        "Number of PMLs in x-y-z: 0 0 0\n"
        "Reading file case.mat...\n\n"
        "Variable objectMap3D_outputIndices not found in case.mat. No outputting will be done.\n"));
    // The output file is created before the probe list is looked up, so it is left behind with a
    // length of zero.
    ASSERT_TRUE(std::filesystem::exists(dir.file("antenna.out")));
    EXPECT_EQ(std::filesystem::file_size(dir.file("antenna.out")), 0u);

    World3D w(dir.file("case.mat").c_str(), "objectMap3D", dir.file("other.out").c_str());
    // With no stream left, writing and finishing must both do nothing, because the run calls them
    // whether or not there are probes.
    EXPECT_EQ(w.outFile, nullptr);
    EXPECT_EQ(w.numOutputCells, 0);
    w.writeOutput();
    w.finishOutput();
}

TEST(ProbeOutput, AThreeByZeroListKeepsTheStreamAndWritesNothing) {
    TempDir dir;
    FixtureCase c = antennaCase();
    // An empty probe list still writes the variable, with three rows and no columns, so it is
    // found and the file stays open.
    c.antennaProbes = FixtureProbes{};
    writeMatFile(dir.file("case.mat"), c);
    const std::string out = dir.file("antenna.out");
    World3D w(dir.file("case.mat").c_str(), "objectMap3D", out.c_str());
    EXPECT_NE(w.outFile, nullptr);
    EXPECT_EQ(w.numOutputCells, 0);
    for (int s = 0; s < 5; ++s) w.writeOutput();
    w.finishOutput();
    EXPECT_EQ(std::filesystem::file_size(out), 0u);
}

// A full disk must not pass for a finished run: the failed write or the final flush ends the run.
TEST(ProbeOutput, AFullDiskEndsTheRunWithTheWriteError) {
    TempDir dir;
    writeMatFile(dir.file("case.mat"), antennaCase());
    // One step fits the stream's buffer and fails at the flush; a thousand fail at a write.
    for (int steps : {1, 1000}) {
        SCOPED_TRACE(steps);
        // On Linux, /dev/full opens normally and fails what is written to it with the no-space
        // error. One step is 2 * 48 = 96 bytes and a thousand are 96,000, which puts the failure
        // at different calls, yet the message and exit code must be the same.
        const Captured run = buildWorldInChild(dir.path(), WorldClass::World3D, "case.mat",
                                               "objectMap3D", "/dev/full", [steps](World3D& w) {
                                                   for (int s = 0; s < steps; ++s) w.writeOutput();
                                                   w.finishOutput();
                                               });
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.ends_with(
            "There are 2 output cells in objectMap3D_outputIndices.\n"
            "Error writing output file /dev/full: No space left on device. Exiting...\n"))
            << run.out;
    }
}

TEST(World2DConstruction, TheTEVariableSetsThePolarisation) {
    struct Case {
        double value;
        bool te;
    };
    // The three values tell a test for greater than zero from its lookalikes: -0.5 would count as
    // true if any nonzero value did, and 3e-300 would become false if the value were first cut to
    // an integer.
    for (const Case& k : {Case{1.0, true}, Case{-0.5, false}, Case{3e-300, true}}) {
        SCOPED_TRACE(k.value);
        TempDir dir;
        FixtureCase c;
        c.TE = k.value;
        c.wire = FixtureMap::uniform(4, 1, 6, dielectricCell(1.0));
        writeMatFile(dir.file("case.mat"), c);
        World2D w(dir.file("case.mat").c_str(), "objectMap2DWire", nullptr);
        EXPECT_EQ(w.TE, k.te);
    }
}

TEST(World2DConstruction, PrintsTheWorldsReadingThenTheTEEcho) {
    TempDir dir;
    FixtureCase c;
    c.wire = FixtureMap::uniform(4, 1, 6, dielectricCell(1.0));
    // The probe is the last cell of the 4 x 1 x 6 world, the highest index allowed on each axis.
    c.wireProbes = FixtureProbes{{3, 0, 5}};
    writeMatFile(dir.file("case.mat"), c);
    const Captured run = buildWorldInChild(dir.path(), WorldClass::World2D, "case.mat",
                                           "objectMap2DWire", "wire.out");
    EXPECT_EQ(run.exitCode, 0);
    // The TE line comes last because the 2-D world reads its own variable after the common reading
    // is complete, probes included.
    EXPECT_EQ(run.out,
              "Reading file case.mat...\n\n"
              "delX = 0.001 \ndelY = 0.001 \ndelZ = 0.001 \ndelT = 1e-12 \n"
              "Source is of length 3 \n"
              "objectMap2DWire is of size 4 1 6  = 24\n"
              "Done.\n"
              "Number of PMLs in x-y-z: 0 0 0\n"
              "Reading file case.mat...\n\n"
              "There are 1 output cells in objectMap2DWire_outputIndices.\n"
              "TE = 1 \n");
}

// A world two cells thick in y is rejected only after its whole reading, output file included.
TEST(World2DConstruction, AWorldThickerThanOneCellIsRejectedAfterItsReading) {
    TempDir dir;
    FixtureCase c;
    // This case sets no probes, which is why the line about the missing index variable appears
    // before the rejection.
    c.wire = FixtureMap::uniform(5, 2, 8, dielectricCell(1.0));
    writeMatFile(dir.file("case.mat"), c);
    const Captured run = buildWorldInChild(dir.path(), WorldClass::World2D, "case.mat",
                                           "objectMap2DWire", "wire.out");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "Reading file case.mat...\n\n"
              "delX = 0.001 \ndelY = 0.001 \ndelZ = 0.001 \ndelT = 1e-12 \n"
              "Source is of length 3 \n"
              "objectMap2DWire is of size 5 2 8  = 80\n"
              "Done.\n"
              "Number of PMLs in x-y-z: 0 0 0\n"
              "Reading file case.mat...\n\n"
              "Variable objectMap2DWire_outputIndices not found in case.mat. No outputting will be "
              "done.\n"
              "Variable objectMap2DWire in file case.mat has NY=2. It is not 2D. Exiting...\n");
    EXPECT_TRUE(std::filesystem::exists(dir.file("wire.out")));
}

// The source row is z = NZ - nPMLz - 2; the sample of the current step goes to Ey (TE) or Hy (TM)
// of every cell of that row and nowhere else.
TEST(World2DSource, TheStepsSampleIsAddedToTheSourceRowOnly) {
    gDelT = 1e-12;
    for (bool te : {true, false}) {
        SCOPED_TRACE(te ? "TE" : "TM");
        World2D w;
        w.createCells(3, 1, 100, [](CellArena& arena, std::int32_t) {
            return arena.make<DielectricECell>(1.0);
        });
        w.nPMLz = 10;
        w.source = {0.5, 2.0, 0.0};
        w.sourceLength = 3;
        w.timeStep = 1;
        // Both fields start at 1.0 so that adding the sample can be told from overwriting: at step
        // 1 the sample is 2.0, and the source row must show 3.0 and not 2.0. The field of the
        // other polarisation must keep its 1.0.
        for (Cell* cell : w.cells) cell->Ey = cell->Hy = 1.0;
        te ? w.addSourceTE() : w.addSourceTM();
        for (std::int32_t z = 0; z < 100; ++z)
            for (std::int32_t x = 0; x < 3; ++x) {
                const Cell* cell = w.cellAt(x, 0, z);
                // With 100 planes and a PML thickness of 10, set by hand above, the source row is
                // 100 - 10 - 2 = 88.
                const double added = z == 88 ? 3.0 : 1.0;
                EXPECT_EQ(cell->Ey, te ? added : 1.0) << x << "," << z;
                EXPECT_EQ(cell->Hy, te ? 1.0 : added) << x << "," << z;
                EXPECT_EQ(cell->Ex, 0.0);
                EXPECT_EQ(cell->Ez, 0.0);
                EXPECT_EQ(cell->Hx, 0.0);
                EXPECT_EQ(cell->Hz, 0.0);
            }
        // A zero sample leaves the fields as they are.
        w.timeStep = 2;
        // The second call works on the fields the first one left, so the row must still hold 3.0
        // after the sample of 0.0 is added.
        te ? w.addSourceTE() : w.addSourceTM();
        EXPECT_EQ(te ? w.cellAt(1, 0, 88)->Ey : w.cellAt(1, 0, 88)->Hy, 3.0);
    }
}

}  // namespace
