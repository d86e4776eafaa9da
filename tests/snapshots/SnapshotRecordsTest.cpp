// Snapshots read back from snapshots.h5 hold the probe records' doubles, bit for bit, on every
// engine and from every form of the request; the run's log and probe files do not change; the
// XDMF index names every dataset.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "SnapshotCase.hpp"
#include "SnapshotFile.hpp"
#include "snapshots/SnapshotComponents.hpp"

namespace {

using namespace snapshot_test;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a probe file as a flat run of native doubles with no header. The division drops an
// incomplete value at the end, and memcpy avoids any alignment demand on the string's buffer.
std::vector<double> probeRecords(const std::string& path) {
    const std::string bytes = readFile(path);
    std::vector<double> values(bytes.size() / sizeof(double));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    return values;
}

// A series as the request gives it and as the file must describe it.
struct Series {
    // What goes into case.mat; the fields below are written out by hand as the expected result, so
    // that defaults and parsing are checked against constants and not against a second
    // computation.
    Request request;
    std::string name, world;
    std::vector<std::string> components;  // in the files' order
    // Cell indices of the box's corners, both inclusive; a plane has first equal to last on its
    // axis.
    std::array<std::int64_t, 3> first, last;
    // Frames are due after steps start, start + every and so on, up to and including stop if the
    // stride lands on it.
    std::int64_t every, start, stop;
};

const std::vector<std::string> kAll = {"Ex", "Ey", "Ez", "Hx", "Hy", "Hz"};

// Each world; the whole world, a plane and a box; default and given steps and names.
std::vector<Series> testSeries() {
    using V = MatValue;
    // Where a request leaves out a field, the expected value shows the default: stop is the 40
    // samples of planeWaveCase, start equals every (4 for the layer), and the nameless second
    // series becomes "snapshot2". The layer's "Hz,Ey , Hx" also mixes separators and order, and
    // must come out as Ey, Hx, Hz. Changing an entry here changes the frame total that the first
    // test below looks for in the log.
    return {
        {{{"world", V::str("wire")},
          {"components", V::str("E H")},
          {"every", V::scalar(3)},
          {"start", V::scalar(2)},
          {"name", V::str("wireWhole")}},
         "wireWhole",
         "wire",
         kAll,
         {0, 0, 0},
         {11, 0, 11},
         3,
         2,
         40},
        {{{"world", V::str("layer")},
          {"components", V::str("Hz,Ey , Hx")},
          {"plane", V::str("z")},
          {"index", V::scalar(6, V::NumClass::Int32)},
          {"every", V::scalar(4)}},
         "snapshot2",
         "layer",
         {"Ey", "Hx", "Hz"},
         {0, 0, 6},
         {11, 0, 6},
         4,
         4,
         40},
        {{{"world", V::str("antenna")},
          {"components", V::str("Hz Ex Ey Ez Hx Hy")},
          {"first", triple(1, 1, 1)},
          {"last", triple(3, 5, 4)},
          {"every", V::scalar(1)},
          {"stop", V::scalar(30)},
          {"name", V::str("antennaBox")}},
         "antennaBox",
         "antenna",
         kAll,
         {1, 1, 1},
         {3, 5, 4},
         1,
         1,
         30},
        {{{"world", V::str("antenna")},
          {"components", V::str("E")},
          {"plane", V::str("y")},
          {"index", V::scalar(3)},
          {"every", V::scalar(5)},
          {"start", V::scalar(5)},
          {"stop", V::scalar(40)},
          {"name", V::str("antenna_y3")}},
         "antenna_y3",
         "antenna",
         {"Ex", "Ey", "Ez"},
         {0, 3, 0},
         {5, 3, 5},
         5,
         5,
         40},
        {{{"world", V::str("antenna")},
          {"components", V::str("H")},
          {"every", V::scalar(7)},
          {"name", V::str("antennaAll")}},
         "antennaAll",
         "antenna",
         {"Hx", "Hy", "Hz"},
         {0, 0, 0},
         {5, 5, 5},
         7,
         7,
         40},
    };
}

// The plane-wave case with all of testSeries() requested, either as a struct array or as a cell
// array of structs.
FixtureCase requestedCase(bool asCells = false) {
    std::vector<Request> requests;
    for (const Series& s : testSeries()) requests.push_back(s.request);
    return withSnapshots(planeWaveCase(), requests, asCells);
}

// Any name other than "layer" or "wire" selects the antenna. The reference points into c, which
// must outlive it.
const FixtureProbes& probesOf(const FixtureCase& c, const std::string& world) {
    return world == "layer" ? *c.layerProbes : world == "wire" ? *c.wireProbes : *c.antennaProbes;
}

// The position in kSnapshotComponents is also the component's slot among the six doubles that a
// probe file holds for each probe and step. A name outside the table gives -1.
int componentIndex(const std::string& name) {
    for (int k = 0; k < kSnapshotComponentCount; ++k)
        if (name == kSnapshotComponents[k].name) return k;
    return -1;
}

// The file's description of each series, and its frames against the probe records of every probe
// inside the series' box.
void expectProbeRecords(const TempDir& dir, const FixtureCase& c) {
    // Works in two stages for each series: first the attributes and axes are compared with the
    // expected description, then the frames with the probe files of the same run. A failed ASSERT
    // leaves this helper only, and the calling test goes on.
    SnapshotFile file(dir.file("snapshots.h5"));
    EXPECT_EQ(file.text("/", "format"), "tavrel snapshots 1");
    std::vector<std::string> names;
    for (const Series& s : testSeries()) names.push_back(s.name);
    // Compares order as well as names: the groups must have been created in the order of the
    // request.
    EXPECT_EQ(file.groups(), names);
    std::size_t compared = 0, nonzero = 0;
    for (const Series& s : testSeries()) {
        SCOPED_TRACE(s.name);
        const std::string g = "/" + s.name;
        std::string components;
        // Joined with single spaces in the files' order, whatever separators and order the request
        // used; the layer's attribute must read "Ey Hx Hz".
        for (const std::string& k : s.components) components += (components.empty() ? "" : " ") + k;
        EXPECT_EQ(file.text(g, "world"), s.world);
        EXPECT_EQ(file.text(g, "components"), components);
        EXPECT_EQ(file.integers(g, "first"),
                  std::vector<std::int64_t>(s.first.begin(), s.first.end()));
        EXPECT_EQ(file.integers(g, "last"),
                  std::vector<std::int64_t>(s.last.begin(), s.last.end()));
        EXPECT_EQ(file.integers(g, "every"), std::vector<std::int64_t>{s.every});
        EXPECT_EQ(file.integers(g, "start"), std::vector<std::int64_t>{s.start});
        EXPECT_EQ(file.integers(g, "stop"), std::vector<std::int64_t>{s.stop});
        for (const char* step : {"delX", "delY", "delZ"})
            EXPECT_EQ(file.doubles(g, step), std::vector<double>{1e-3});
        EXPECT_EQ(file.doubles(g, "delT"), std::vector<double>{c.delT});

        // The expected steps are counted out independently of the file. For wireWhole they are 2,
        // 5, ... 38, which is 13 frames; 41 would pass the stop at 40.
        std::vector<std::int64_t> steps;
        std::vector<double> times;
        for (std::int64_t n = s.start; n <= s.stop; n += s.every) {
            steps.push_back(n);
            // The times are compared exactly, so each is a single product; adding up delT step by
            // step would round differently.
            times.push_back(static_cast<double>(n) * c.delT);
        }
        // An ASSERT, because the number of steps sets the bounds of the frame loop below.
        ASSERT_EQ(file.integers(g + "/steps"), steps);
        EXPECT_EQ(file.doubles(g + "/time"), times);
        // Cells of the box along x, y and z, filled while the three axis datasets are checked and
        // then used for the shape and the indexing.
        std::array<std::size_t, 3> n{};
        for (int a = 0; a < 3; ++a) {
            std::vector<double> positions;
            for (std::int64_t i = s.first[a]; i <= s.last[a]; ++i)
                positions.push_back(static_cast<double>(i) * 1e-3);
            EXPECT_EQ(file.doubles(g + "/" + std::string(1, "xyz"[a])), positions);
            n[a] = positions.size();
        }

        const FixtureProbes& probes = probesOf(c, s.world);
        // The probe files are named after their worlds, such as antenna.out.
        const std::vector<double> records = probeRecords(dir.file(s.world + ".out"));
        for (const std::string& k : s.components) {
            const std::string dataset = g + "/" + k;
            const SnapshotComponent& component = kSnapshotComponents[componentIndex(k)];
            EXPECT_EQ(file.text(dataset, "units"), component.units);
            EXPECT_EQ(file.doubles(dataset, "offset"),
                      std::vector<double>(component.offset.begin(), component.offset.end()));
            // Frame first, then z, y and x, so x varies fastest. The antennaBox datasets, for
            // example, are 30 by 4 by 5 by 3. The index arithmetic below relies on this shape,
            // hence the ASSERT.
            ASSERT_EQ(file.shape(dataset), (std::vector<hsize_t>{steps.size(), n[2], n[1], n[0]}));
            const std::vector<double> frames = file.doubles(dataset);
            for (std::size_t p = 0; p < probes.size(); ++p) {
                std::array<std::int64_t, 3> at{};
                bool inside = true;
                for (int a = 0; a < 3; ++a) {
                    // Made signed so that the differences from the box's corner are taken between
                    // signed values.
                    at[a] = static_cast<std::int64_t>(probes[p][a]);
                    inside = inside && at[a] >= s.first[a] && at[a] <= s.last[a];
                }
                // A probe outside the box has no sample to compare. In antennaBox this drops the
                // probe at (0, 5, 2), whose x lies below the box's first x of 1.
                if (!inside) continue;
                // Offset within one frame, relative to the box's corner. The probe at (3, 2, 4) in
                // antennaBox is 2, 1 and 3 cells from the corner (1, 1, 1), so its cell is 2 + 3 *
                // (1 + 5 * 3) = 50 of 60.
                const std::size_t cell =
                    static_cast<std::size_t>(at[0] - s.first[0]) +
                    n[0] * (static_cast<std::size_t>(at[1] - s.first[1]) +
                            n[1] * static_cast<std::size_t>(at[2] - s.first[2]));
                for (std::size_t f = 0; f < steps.size(); ++f) {
                    const double sample = frames[f * n[0] * n[1] * n[2] + cell];
                    // A probe file holds, step by step, six doubles for each probe in turn. Steps
                    // count from 1, so step n begins at n - 1. For antenna probe 2 after step 5,
                    // with four probes, the six values start at ((5 - 1) * 4 + 2) * 6 = 108.
                    const double record =
                        records[(static_cast<std::size_t>(steps[f] - 1) * probes.size() + p) * 6 +
                                static_cast<std::size_t>(componentIndex(k))];
                    // Comparing the bit patterns tells 0.0 from -0.0 and lets equal NaNs match,
                    // which == on doubles would not do.
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(sample),
                              std::bit_cast<std::uint64_t>(record))
                        << k << " of probe " << p << " after step " << steps[f];
                    ++compared;
                    nonzero += record != 0.0;
                }
            }
        }
    }
    // Every world's series holds probes, and the wave has reached them.
    EXPECT_GT(compared, 500u);
    // These two limits keep the test from passing on nothing. The present series and probes give
    // 234 + 30 + 540 + 24 + 60 = 888 comparisons, and more than half must be of nonzero values,
    // since matching zeros would prove little.
    EXPECT_GT(nonzero, compared / 2);
}

// Every component dataset of two files, bit for bit.
void expectSameFrames(const TempDir& a, const TempDir& b) {
    // Covers every cell of the boxes, while the probe comparison reaches only the few cells that
    // have a probe.
    SnapshotFile fa(a.file("snapshots.h5")), fb(b.file("snapshots.h5"));
    for (const Series& s : testSeries())
        for (const std::string& k : s.components) {
            const std::vector<double> x = fa.doubles("/" + s.name + "/" + k);
            const std::vector<double> y = fb.doubles("/" + s.name + "/" + k);
            // memcmp below reads x.size() values from both buffers, so the sizes must agree first.
            ASSERT_EQ(x.size(), y.size());
            EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(double)), 0)
                << s.name << "/" << k;
        }
}

// One way of running the same request: the environment picks the engine, while format and asCells
// pick how case.mat stores it.
struct Variant {
    const char* label;
    std::vector<std::string> env;
    MatFormat format;
    bool asCells;
};

TEST(SnapshotRecords, EveryEngineAndFormOfTheRequestWritesTheProbeRecordsDoubles) {
    // The run without a request: the log and the probe files every run below must also give.
    TempDir plain;
    // This run is the baseline, so it must succeed before anything is compared with it.
    writeMatFile(plain.file("case.mat"), planeWaveCase());
    const Captured without = runCase(plain);
    ASSERT_EQ(without.exitCode, 0) << without.out << without.err;
    EXPECT_FALSE(fs::exists(plain.file("snapshots.h5")));
    EXPECT_FALSE(fs::exists(plain.file("snapshots.xdmf")));
    // The summary line goes to standard error and must be absent when nothing was requested.
    EXPECT_EQ(without.err.find("Snapshots:"), std::string::npos);

    const Variant variants[] = {
        {"array plan, struct array, v5", {}, MatFormat::V5, false},
        {"object sweeps", {"TAVREL_OBJECT_SWEEPS=1"}, MatFormat::V5, false},
        {"plain sweeps", {"TAVREL_PLAIN_SWEEPS=1"}, MatFormat::V5, false},
        {"cell array, v7", {}, MatFormat::V7Compressed, true},
        {"struct array, v7.3", {}, MatFormat::V73, false},
        {"cell array, v7.3, object sweeps", {"TAVREL_OBJECT_SWEEPS=1"}, MatFormat::V73, true},
    };
    // Declared outside the loop so that the first variant's files remain as the reference for all
    // later ones.
    TempDir first;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.label);
        TempDir local;
        // The first variant runs in the shared folder and the others in their own. The test
        // compares addresses, so v must stay a reference to the array's element; a copy would
        // never match.
        const TempDir& dir = &v == &variants[0] ? first : local;
        const FixtureCase c = requestedCase(v.asCells);
        writeMatFile(dir.file("case.mat"), c, v.format);
        const Captured run = runCase(dir, v.env);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        // Standard output must match the run without a request exactly; the snapshot summary is
        // looked for in standard error instead.
        EXPECT_EQ(run.out, without.out);
        for (const char* out : {"layer.out", "wire.out", "antenna.out"})
            EXPECT_EQ(readFile(dir.file(out)), readFile(plain.file(out))) << out;
        // The 66 frames are 13 + 10 + 30 + 8 + 5 over the five series of testSeries().
        EXPECT_NE(run.err.find("Snapshots: 5 series, 66 frames, "), std::string::npos) << run.err;
        expectProbeRecords(dir, c);
        // By the first variant's turn there is nothing earlier to compare; each later one is held
        // against its frames, so all engines and request forms agree with each other.
        if (&v != &variants[0]) expectSameFrames(first, dir);
    }
}

// An empty request is a request: both files, with no series.
TEST(SnapshotRecords, AnEmptyRequestWritesFilesWithoutSeries) {
    TempDir dir;
    FixtureCase c = planeWaveCase();
    // A 0 by 0 cell array: the variable is present but holds no elements, unlike the baseline
    // above, where it is absent and no files appear.
    c.extra.emplace_back("snapshots", MatValue::cell({0, 0}, {}));
    writeMatFile(dir.file("case.mat"), c);
    const Captured run = runCase(dir);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    SnapshotFile file(dir.file("snapshots.h5"));
    EXPECT_EQ(file.text("/", "format"), "tavrel snapshots 1");
    EXPECT_TRUE(file.groups().empty());
    EXPECT_TRUE(fs::exists(dir.file("snapshots.xdmf")));
}

// The index, parsed as XML by Python's standard library: one collection per series with one
// collection per frame at its step, in it one grid per component whose origin is the first
// sample's Yee position and whose values are the bytes of that frame in snapshots.h5 (read here
// at the offset the index gives), with the component's time in seconds.
TEST(SnapshotIndex, TheXdmfFileGivesEveryFrameItsStepPositionsAndBytes) {
    // The script needs this interpreter, so without it the test is skipped and not failed.
    if (access(PYTHON_WITH_SCIPY, X_OK) != 0) GTEST_SKIP() << "no " PYTHON_WITH_SCIPY;
    TempDir dir;
    writeMatFile(dir.file("case.mat"), requestedCase());
    ASSERT_EQ(runCase(dir).exitCode, 0);
    // Prints per series its name and frame count, per frame its step, per component grid its
    // name, component, origin (x y z), time and whether the bytes at its offset are the frame's.
    const char* script =
        "import sys, xml.etree.ElementTree as ET, numpy as np\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "raw = open('snapshots.h5', 'rb').read()\n"
        "import h5py\n"
        "h5 = h5py.File('snapshots.h5', 'r')\n"
        "for c in root.find('Domain'):\n"
        "    frames = [g for g in c if g.tag == 'Grid']\n"
        "    print('series', c.get('Name'), len(frames))\n"
        "    for f, frame in enumerate(frames):\n"
        "        print('step', frame.find('Time').get('Value'))\n"
        "        for g in frame.iter('Grid'):\n"
        "            if g.get('GridType') != 'Uniform': continue\n"
        "            values, time = g.findall('Attribute')\n"
        "            item = values.find('DataItem')\n"
        "            data = h5[c.get('Name')][values.get('Name')][f]\n"
        "            seek = int(item.get('Seek'))\n"
        "            same = (item.get('Format') == 'Binary' and item.text.strip() == 'snapshots.h5'\n"
        "                    and item.get('Endian') == 'Little'\n"
        "                    and item.get('Dimensions') == ' '.join(map(str, data.shape))\n"
        "                    and raw[seek:seek + data.nbytes] == data.astype('<f8').tobytes())\n"
        "            origin = g.find('Geometry').find('DataItem').text.split()[::-1]\n"
        "            print('grid', g.get('Name'), values.get('Name'), *origin,\n"
        "                  time.find('DataItem').text.strip(), int(same))\n";
    // The script opens snapshots.h5 by its bare name, so it must run in the case's folder; only
    // the index is passed as an argument. Its output is words separated by white space, and the
    // first word of each line tells how many follow.
    const Captured parsed =
        runProgram({PYTHON_WITH_SCIPY, "-c", script, dir.file("snapshots.xdmf")}, dir.path());
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;

    SnapshotFile file(dir.file("snapshots.h5"));
    std::istringstream lines(parsed.out);
    // name, steps and step carry over from one line to the next: a "grid" line belongs to the
    // latest "step" line, and that to the latest "series" line.
    std::string kind, name;
    std::vector<std::string> series;
    std::vector<std::int64_t> steps;
    std::int64_t step = 0;
    std::size_t grids = 0;
    while (lines >> kind) {
        if (kind == "series") {
            std::size_t frames = 0;
            lines >> name >> frames;
            series.push_back(name);
            // Reloaded for each series and used up from the front, one entry per "step" line.
            steps = file.integers("/" + name + "/steps");
            EXPECT_EQ(frames, steps.size()) << name;
        } else if (kind == "step") {
            std::string value;
            lines >> value;
            // Guards front() below against an index that lists more frames than the file has
            // steps.
            ASSERT_FALSE(steps.empty());
            step = steps.front();
            // Compared as text, so the index must write the step as a plain integer.
            EXPECT_EQ(value, std::to_string(step)) << name;
            steps.erase(steps.begin());
        } else {
            // text holds the origin's x, y and z and then the time, kept as strings until strtod
            // turns them into doubles.
            std::string grid, component, text[4];
            int same = 0;
            lines >> grid >> component >> text[0] >> text[1] >> text[2] >> text[3] >> same;
            EXPECT_EQ(grid, name + "_" + component);
            // The script prints 1 only if the format, file name, byte order, dimensions and raw
            // bytes all match.
            EXPECT_EQ(same, 1) << grid << " after step " << step;
            const SnapshotComponent& c = kSnapshotComponents[componentIndex(component)];
            const char* axes[3] = {"x", "y", "z"};
            const char* steps3[3] = {"delX", "delY", "delZ"};
            for (int a = 0; a < 3; ++a) {
                const double del = file.doubles("/" + name, steps3[a]).at(0);
                const double first = file.doubles("/" + name + "/" + axes[a]).at(0);
                // The first cell's position plus the component's offset in cells times the cell
                // size. The comparison is exact, so the index must print enough digits for the
                // double to survive the trip through text.
                EXPECT_EQ(std::strtod(text[a].c_str(), nullptr), first + c.offset[a] * del)
                    << grid << " " << axes[a];
            }
            const double delT = file.doubles("/" + name, "delT").at(0);
            // H components are timed half a step after E. After step 4 the layer's Ey belongs to 4
            // * delT, its Hx and Hz to 4.5 * delT, or 8.55e-12 s with delT at 1.9e-12.
            const double half = component[0] == 'H' ? 0.5 : 0.0;
            EXPECT_EQ(std::strtod(text[3].c_str(), nullptr),
                      (static_cast<double>(step) + half) * delT)
                << grid;
            ++grids;
        }
    }
    std::vector<std::string> names;
    std::size_t expected = 0;
    for (const Series& s : testSeries()) {
        names.push_back(s.name);
        // One grid per component and frame. The integer division counts the whole strides after
        // the first frame: (40 - 2) / 3 + 1 = 13 for wireWhole. Over all series this gives 78 + 30
        // + 180 + 24 + 15 = 327 grids.
        expected +=
            s.components.size() * static_cast<std::size_t>((s.stop - s.start) / s.every + 1);
    }
    // Checked after the loop because a series or grid absent from the index prints no line, and so
    // would fail nothing inside it.
    EXPECT_EQ(series, names);
    EXPECT_EQ(grids, expected);
}

}  // namespace
