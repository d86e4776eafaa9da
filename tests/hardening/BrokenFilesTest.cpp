// The program on files that cannot be a simulation: cut short, with bytes flipped, with values of
// the wrong class or shape, with extents that the data does not back, or not MAT-files at all.
// Whatever reads the MAT-file, every run must end with status 1 and one message on standard
// output, never by a signal or at a time limit, before any time step and with nothing in the
// output files. Runs that a damaged byte cannot be told from a sound one (a flipped data value)
// may also finish; then every record the run owes must be in its files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/CheckAgreement.hpp"
#include "support/HardeningRun.hpp"
#include "support/MatFixture.hpp"
#include "support/RunCaptured.hpp"
#include "support/SmallRun.hpp"
#include "support/V5Layout.hpp"
#include "support/ZipBomb.hpp"
#include "support/ZlibStreams.hpp"

namespace {

using namespace testing_support;
using namespace hardening;
using matreader_test::Bytes;
namespace fs = std::filesystem;

const char* const kWorldMaps[3] = {"objectMap2DLayer", "objectMap2DWire", "objectMap3D"};
const char* const kWorldFiles[3] = {"layer.out", "wire.out", "antenna.out"};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

// Each field the map reads, with the linear index of an element of smallRun that reads it.
std::vector<std::pair<std::string, std::size_t>> fieldsRead(int world) {
    const std::size_t dielectric = world < 2 ? 1 : 0, pml = 0, lorentz = world < 2 ? 7 : 1;
    std::vector<std::pair<std::string, std::size_t>> fields = {
        {"type", dielectric}, {"type", lorentz}, {"epsr", dielectric}};
    if (world < 2) {
        fields.push_back({"type", pml});
        for (const char* f : {"Sx", "Sy", "Sz", "Kx", "Ky", "Kz", "epsr"})
            fields.push_back({f, pml});
    }
    for (const char* f : {"numPoles", "plasmon", "oscillator", "damping"})
        fields.push_back({f, lorentz});
    return fields;
}

// The sound variables with TE moved to the end: every world reads TE, so a file cut anywhere
// lacks a variable the run needs, even where the cut falls between two variables.
MatVariables soundVariables(double te = 1.0) {
    MatVariables vars = smallRun(te).variables();
    const MatValue flag = variable(vars, "TE");
    eraseVariable(vars, "TE");
    vars.emplace_back("TE", flag);
    return vars;
}

std::string formatName(MatFormat f) {
    return f == MatFormat::V5 ? "v5" : f == MatFormat::V7Compressed ? "v7" : "v73";
}

std::string fileOf(const MatVariables& vars, MatFormat format) {
    TempDir dir;
    writeMatFile(dir.file("case.mat"), vars, format);
    return readFile(dir.file("case.mat"));
}

// One broken input. The file holds bytes, or is a directory, or is not there.
struct BrokenCase {
    enum class Kind { Bytes, Directory, Missing };
    BrokenCase(std::string name, std::string bytes, Kind kind = Kind::Bytes)
        : name(std::move(name)), bytes(std::move(bytes)), kind(kind) {}

    std::string name;
    std::string bytes;
    Kind kind = Kind::Bytes;
    bool mayFinish = false;  // a damaged value the format cannot tell from a sound one
    std::string named;       // text the message must contain (the variable at fault), if any
};

bool underSanitizers() { return underAddressSanitizer(); }

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The line the run ended on: the text after the last line break, or the last line when the output
// ends with one.
std::string lastLine(const std::string& out) {
    std::string text = out;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

int numberAfter(const std::string& out, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(pattern))) return -1;
    return std::stoi(m[1]);
}

// What a run did that it must not have done, judged from its outputs alone; empty when it kept
// every rule.
std::vector<std::string> faultsOf(const BrokenCase& k, const BoundedRun& run,
                                  const std::string& dir) {
    const Captured& r = run.captured;
    std::vector<std::string> faults;
    if (run.timedOut) return {"still running after " + std::to_string(run.seconds) + " s"};
    if (r.signal != 0) return {"ended by signal " + std::to_string(r.signal)};
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (name != "case.mat" && name != "layer.out" && name != "wire.out" &&
            name != "antenna.out")
            faults.push_back("left " + name);
    }
    if (r.exitCode == 0 && k.mayFinish) {
        // A complete run: every world's file holds 48 bytes per probe per step.
        if (r.out.find("Starting the time loop...\n") == std::string::npos)
            faults.push_back("status 0 without a time loop");
        const int steps = numberAfter(r.out, "Source is of length (\\d+) \n");
        for (int w = 0; w < 3; ++w) {
            const std::string file = dir + "/" + kWorldFiles[w];
            const int probes = numberAfter(
                r.out, std::string("There are (\\d+) output cells in ") + kWorldMaps[w]);
            const std::uintmax_t owed =
                probes < 0 ? 0 : 48u * static_cast<unsigned>(probes) * steps;
            if (!fs::exists(file))
                faults.push_back(std::string("no ") + kWorldFiles[w]);
            else if (fs::file_size(file) != owed)
                faults.push_back(std::string(kWorldFiles[w]) + " holds " +
                                 std::to_string(fs::file_size(file)) + " bytes, not " +
                                 std::to_string(owed));
        }
        return faults;
    }
    if (r.exitCode != 1) faults.push_back("status " + std::to_string(r.exitCode));
    const std::string line = lastLine(r.out);
    if (!std::regex_search(line, std::regex("Exiting\\.\\.\\. ?$")) &&
        !std::regex_search(line, std::regex("^Error (opening|closing) file .+$")))
        faults.push_back("ends without a message");
    if (countOf(r.out, "Exiting...") + countOf(r.out, "Error opening file") +
            countOf(r.out, "Error closing file") >
        1)
        faults.push_back("more than one message");
    if (!k.named.empty() && line.find(k.named) == std::string::npos)
        faults.push_back("the message does not name " + k.named);
    if (r.out.find("Starting the time loop") != std::string::npos)
        faults.push_back("reached the time loop");
    // A world's file is made once its cells are counted and stays empty: no step has run.
    const int made = countOf(r.out, "Number of PMLs in x-y-z:");
    for (int w = 0; w < 3; ++w) {
        const std::string file = dir + "/" + kWorldFiles[w];
        if (fs::exists(file) != (w < made))
            faults.push_back(std::string(kWorldFiles[w]) +
                             (w < made ? " was not made" : " was made too early"));
        if (fs::exists(file) && fs::file_size(file) != 0)
            faults.push_back(std::string(kWorldFiles[w]) + " holds " +
                             std::to_string(fs::file_size(file)) + " bytes");
    }
    return faults;
}

std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', '|');
    return text;
}

std::string tail(const std::string& text, std::size_t n) {
    return text.size() > n ? "..." + text.substr(text.size() - n) : text;
}

// Keeps the file of a case that failed, for running it by hand, when TAVREL_KEEP_BROKEN_CASES
// names a folder.
void keepForReplay(const std::string& prefix, const BrokenCase& k) {
    const char* folder = std::getenv("TAVREL_KEEP_BROKEN_CASES");
    if (folder == nullptr || k.kind != BrokenCase::Kind::Bytes) return;
    std::string name = prefix + "_" + k.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    writeBytes(std::string(folder) + "/" + name + ".mat", k.bytes);
}

// What the check of a case did that it must not have: print or end otherwise than the run's
// start, or leave anything in its folder.
std::vector<std::string> checkFaultsOf(const BoundedRun& run, const BoundedRun& check,
                                       const std::string& dir) {
    if (check.timedOut) return {"the check still running after " + std::to_string(check.seconds)};
    if (check.captured.signal != 0)
        return {"the check ended by signal " + std::to_string(check.captured.signal)};
    std::vector<std::string> faults;
    if (check.captured.out != checkLogFor(run.captured))
        faults.push_back("the check printed: " + oneLine(tail(check.captured.out, 200)));
    if (check.captured.exitCode != run.captured.exitCode)
        faults.push_back("the check's status " + std::to_string(check.captured.exitCode));
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "case.mat")
            faults.push_back("the check left " + entry.path().filename().string());
    return faults;
}

// Runs the program once per case, and its check beside it, several at a time, and checks every
// run.
void runCases(const std::vector<BrokenCase>& cases, double timeLimit, const std::string& prefix) {
    TempDir root;
    std::vector<BoundedJob> jobs;
    std::vector<std::string> dirs;
    for (std::size_t i = 0; i < 2 * cases.size(); ++i) {
        const BrokenCase& k = cases[i % cases.size()];
        const bool check = i >= cases.size();
        const std::string dir = root.file((check ? "check" : "case") + std::to_string(i));
        fs::create_directory(dir);
        const std::string path = dir + "/case.mat";
        if (k.kind == BrokenCase::Kind::Bytes) writeBytes(path, k.bytes);
        if (k.kind == BrokenCase::Kind::Directory) fs::create_directory(path);
        BoundedJob job;
        job.argv = {check ? TAVREL_CHECK_BINARY : TAVREL_BINARY, "case.mat"};
        job.dir = dir;
        job.timeoutSeconds = timeLimit;
        job.env = {"OMP_NUM_THREADS=2"};
        // A damaged file must not make the program take memory without bound. Under the address
        // sanitizer the limit cannot be set; there a failed allocation returns null, as it does
        // at the limit.
        if (underSanitizers())
            job.env.push_back("ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0");
        else
            job.addressSpaceBytes = std::size_t{1} << 30;
        jobs.push_back(job);
        dirs.push_back(dir);
    }
    const int parallel = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    const std::vector<BoundedRun> runs = runBounded(jobs, parallel);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> faults = faultsOf(cases[i], runs[i], dirs[i]);
        const std::size_t c = cases.size() + i;
        for (std::string& f : checkFaultsOf(runs[i], runs[c], dirs[c])) faults.push_back(f);
        if (faults.empty()) continue;
        keepForReplay(prefix, cases[i]);
        std::string list;
        for (const std::string& f : faults) list += (list.empty() ? "" : "; ") + f;
        ADD_FAILURE() << cases[i].name << ": " << list
                      << "\n  stdout: " << oneLine(tail(runs[i].captured.out, 300))
                      << "\n  stderr: " << oneLine(tail(runs[i].captured.err, 300));
    }
}

BoundedJob soundJob(const std::string& dir) {
    BoundedJob job;
    job.argv = {TAVREL_BINARY, "case.mat"};
    job.dir = dir;
    job.timeoutSeconds = 120.0;
    return job;
}

// How long the sound file of a format takes to run, measured once on this machine and build.
double soundSeconds(MatFormat format) {
    static std::map<MatFormat, double> seconds;
    if (!seconds.contains(format)) {
        TempDir dir;
        writeMatFile(dir.file("case.mat"), soundVariables(), format);
        seconds[format] = runBounded(soundJob(dir.path())).seconds;
    }
    return seconds[format];
}

// A broken file may take a few times as long as the sound file of its format, never much more.
// Under the sanitizers a run that allocates much is slow even when it is bounded.
double timeLimitFor(MatFormat format) {
    return std::max(underSanitizers() ? 10.0 : 3.0, 5.0 * soundSeconds(format));
}

class BrokenFiles : public ::testing::TestWithParam<MatFormat> {
protected:
    MatFormat format() const { return GetParam(); }
    bool isV5Layout() const { return format() != MatFormat::V73; }
    std::string sound() const { return fileOf(soundVariables(), format()); }

    // Runs the cases in the format of the test. Where the reader takes more than half a second
    // for the sound file, only every sixteenth case runs, so that the test stays bounded in time.
    void run(std::vector<BrokenCase> cases) const {
        if (soundSeconds(format()) > 0.5) {
            std::vector<BrokenCase> some;
            for (std::size_t i = 0; i < cases.size(); i += 16) some.push_back(cases[i]);
            cases = some;
        }
        runCases(cases, timeLimitFor(format()), formatName(format()));
    }
};

INSTANTIATE_TEST_SUITE_P(Formats, BrokenFiles,
                         ::testing::Values(MatFormat::V5, MatFormat::V7Compressed, MatFormat::V73),
                         [](const auto& info) { return formatName(info.param); });

TEST_P(BrokenFiles, TheSoundFileRunsToTheEndInBothModes) {
    for (double te : {1.0, -1.0}) {
        BrokenCase k{te > 0 ? "TE" : "TM", fileOf(soundVariables(te), format())};
        k.mayFinish = true;
        TempDir dir;
        writeBytes(dir.file("case.mat"), k.bytes);
        const BoundedRun run = runBounded(soundJob(dir.path()));
        ASSERT_EQ(run.captured.exitCode, 0) << run.captured.out;
        EXPECT_EQ(faultsOf(k, run, dir.path()), std::vector<std::string>{}) << k.name;
    }
}

// Offsets at which to cut a file: around the header and every element boundary, and spread evenly
// over the rest.
std::set<std::size_t> cutOffsets(const std::string& file, bool v5Layout) {
    std::set<std::size_t> at = {0, 1, 8, 64, 116, 124, 126, 127, 128, 129, 132, 136};
    if (v5Layout) {
        for (const V5Element& e : topLevelElements(file))
            for (std::size_t d : {0, 1, 4, 7, 8, 12, 16, 24, 32, 40, 48, 56, 64})
                if (d < e.size) {
                    at.insert(e.offset + d);
                    at.insert(e.offset + e.size - 1 - d);
                }
    }
    for (std::size_t i = 1; i < 64; ++i) at.insert(file.size() * i / 64);
    std::erase_if(at, [&](std::size_t k) { return k >= file.size(); });
    return at;
}

std::vector<BrokenCase> cutShort(const std::string& file, bool v5Layout) {
    std::vector<BrokenCase> cases;
    for (std::size_t k : cutOffsets(file, v5Layout))
        cases.push_back(
            {"cut to " + std::to_string(k) + " of " + std::to_string(file.size()) + " bytes",
             file.substr(0, k)});
    return cases;
}

TEST_P(BrokenFiles, AFileCutShortIsRefused) { run(cutShort(sound(), isV5Layout())); }

// The sound variables with every map in the compact form, a list of materials and an index.
MatVariables compactVariables() {
    const FixtureCase c = smallRun();
    MatVariables vars = soundVariables();
    setCompactMap(vars, kWorldMaps[0], *c.layer);
    setCompactMap(vars, kWorldMaps[1], *c.wire);
    setCompactMap(vars, kWorldMaps[2], *c.antenna);
    return vars;
}

TEST_P(BrokenFiles, ACompactFileCutShortIsRefused) {
    run(cutShort(fileOf(compactVariables(), format()), isV5Layout()));
}

// A compressed index whose stream ends inside its values, inflates to gigabytes past them, or
// declares more than its stream can hold: the damaged-file message, while the index streams.
TEST(BrokenCompactIndex, EndsWithTheDamagedFileMessage) {
    const std::string file = fileOf(compactVariables(), MatFormat::V7Compressed);
    const V5Element e = elementNamed(file, "objectMap3D_index");
    const std::string matrix = matrixOf(file, e);
    const Bytes bytes(matrix.begin(), matrix.end());
    const auto withStream = [&](const Bytes& stream) {
        std::string element(8, '\0');
        writeU32(element, 0, 15);  // miCOMPRESSED
        writeU32(element, 4, static_cast<std::uint32_t>(stream.size()));
        element.append(stream.begin(), stream.end());
        return file.substr(0, e.offset) + element + file.substr(e.offset + e.size);
    };
    // The header and the data's tag flushed whole, then the first half of the values' stream.
    Deflater deflater;
    const std::size_t dataStart = layoutOf(matrix).firstData + 8;
    Bytes cut = deflater.feed(bytes.data(), dataStart, Z_SYNC_FLUSH);
    const Bytes rest = deflater.feed(bytes.data() + dataStart, bytes.size() - dataStart, Z_FINISH);
    cut.insert(cut.end(), rest.begin(), rest.begin() + rest.size() / 2);
    Bytes declaredLarge = bytes;
    for (int i = 0; i < 4; ++i) declaredLarge[4 + i] = 0xFF;
    // The extents of a world of 10^9 cells over the same few values: the program must find the
    // values missing, not first take the memory of the world they declare.
    std::string billion = matrix;
    for (int axis = 0; axis < 3; ++axis) writeU32(billion, layoutOf(matrix).dims + 4 * axis, 1000);
    std::vector<BrokenCase> cases = {
        {"index cut short", withStream(cut)},
        {"index declaring 10^9 cells", withMatrix(file, e, billion)},
        {"index followed by 4 GiB of zeros",
         withStream(matreader_test::zeroBomb(bytes, std::uint64_t{4} << 30))},
        {"index declaring 4 GiB", withStream(matreader_test::zeroBomb(declaredLarge, 64 << 20))},
    };
    for (BrokenCase& k : cases) k.named = "MAT-file case.mat is damaged: ";
    runCases(cases, timeLimitFor(MatFormat::V7Compressed), "compact");
}

// Positions whose bytes to invert: the header's version and byte-order marks; in the elements of
// one variable of each shape, every byte from the tag through the flags, extents, name and first
// data tags, for the maps through their first element, and the element's last byte; in an HDF5
// file, its first kilobytes, where the superblock and the object headers lie, and points spread
// over the rest.
std::set<std::size_t> flipPositions(const std::string& file, bool v5Layout) {
    std::set<std::size_t> at = {0, 124, 125, 126, 127};
    if (v5Layout) {
        const std::set<std::string> shapes = {
            "delX",        "source", "objectMap2DLayer", "objectMap2DLayer_outputIndices",
            "objectMap3D", "TE"};
        for (const V5Element& e : topLevelElements(file)) {
            const std::string name = layoutOf(matrixOf(file, e)).name;
            if (!shapes.contains(name)) continue;
            const std::size_t span =
                name.starts_with("objectMap") && !name.ends_with("Indices") ? 320 : 72;
            for (std::size_t d = 0; d < span && d < e.size; ++d) at.insert(e.offset + d);
            at.insert(e.offset + e.size - 1);
        }
    } else {
        for (std::size_t k = 512; k < 4096 && k < file.size(); k += 29) at.insert(k);
        for (std::size_t i = 1; i < 64; ++i) at.insert(file.size() * i / 64);
    }
    std::erase_if(at, [&](std::size_t k) { return k >= file.size(); });
    return at;
}

TEST_P(BrokenFiles, FlippedBytesNeverCrashOrLoseRecords) {
    const std::string file = sound();
    std::vector<BrokenCase> cases;
    for (std::size_t k : flipPositions(file, isV5Layout())) {
        BrokenCase c{"byte " + std::to_string(k) + " inverted", file};
        c.bytes[k] = static_cast<char>(~c.bytes[k]);
        c.mayFinish = true;
        cases.push_back(c);
    }
    run(cases);
}

// Extents and lengths declared far beyond the data that follows them, for every variable: many
// elements backed by a few bytes, extents whose product overflows, a data element and the whole
// variable longer than the file.
TEST_P(BrokenFiles, DeclaredSizesBeyondTheDataAreRefused) {
    if (!isV5Layout()) GTEST_SKIP() << "the HDF5 layout is not patched here";
    const std::string file = sound();
    std::vector<BrokenCase> cases;
    for (const V5Element& e : topLevelElements(file)) {
        const std::string matrix = matrixOf(file, e);
        const V5MatrixLayout layout = layoutOf(matrix);
        const std::string& var = layout.name;
        const auto patched = [&](const std::string& what,
                                 const std::function<void(std::string&)>& patch) {
            std::string m = matrix;
            patch(m);
            cases.push_back({var + ": " + what, withMatrix(file, e, m)});
        };
        // 2^24 elements: an amount a reader could allocate at once, backed by a few bytes.
        patched("2^24 elements", [&](std::string& m) {
            for (int i = 0; i < layout.rank; ++i)
                writeU32(m, layout.dims + 4 * i, layout.rank == 3 ? 256 : 4096);
        });
        patched("extents of 2^31 - 1", [&](std::string& m) {
            for (int i = 0; i < layout.rank; ++i) writeU32(m, layout.dims + 4 * i, 0x7FFFFFFF);
        });
        patched("first data element of 2 GB",
                [&](std::string& m) { writeU32(m, layout.firstData + 4, 0x7FFFFFF8); });
        patched("variable of 2 GB", [&](std::string& m) { writeU32(m, 4, 0x7FFFFFF8); });
        if (e.compressed) {
            std::string f = file;
            writeU32(f, e.offset + 4, 0x7FFFFFF8);
            cases.push_back({var + ": compressed element of 2 GB", f});
        }
    }
    run(cases);
}

// Values that cannot stand where they are, by class or shape.
struct WrongValue {
    const char* name;
    MatValue value;
};

std::vector<WrongValue> wrongValues(bool forText) {
    std::vector<WrongValue> values = {
        {"a struct", MatValue::structure({{"value", MatValue::scalar(1.0)}})},
        {"a cell array", MatValue::cell({1, 1}, {MatValue::scalar(1.0)})},
        {"complex numbers", MatValue::complex({1, 1}, {1.0}, {1.0})},
        {"a sparse matrix", MatValue::sparse({1, 1}, {1.0})},
    };
    if (forText) {
        values.push_back({"a number", MatValue::scalar(1.0)});
        values.push_back({"empty text", MatValue::str("")});
    } else {
        values.push_back({"text", MatValue::str("1")});
        values.push_back({"an empty array", MatValue::matrix({0, 0}, {})});
    }
    return values;
}

TEST_P(BrokenFiles, AVariableOfTheWrongClassIsRefusedNamingIt) {
    std::vector<BrokenCase> cases;
    for (const auto& [name, sound] : soundVariables()) {
        for (const WrongValue& wrong : wrongValues(false)) {
            // An empty source is a run of no steps.
            if (name == "source" && std::string(wrong.name) == "an empty array") continue;
            MatVariables vars = soundVariables();
            setVariable(vars, name, wrong.value);
            BrokenCase k{name + " as " + wrong.name, fileOf(vars, format())};
            k.named = name;
            cases.push_back(k);
        }
    }
    for (const char* map : kWorldMaps) {
        MatVariables vars = soundVariables();
        setVariable(vars, map, MatValue::cell({0, 0, 0}, {}));
        BrokenCase k{std::string(map) + " as an empty cell array", fileOf(vars, format())};
        k.named = map;
        cases.push_back(k);
    }
    run(cases);
}

TEST_P(BrokenFiles, AFieldOfTheWrongClassIsRefused) {
    std::vector<BrokenCase> cases;
    for (int w = 0; w < 3; ++w) {
        for (const auto& [field, j] : fieldsRead(w)) {
            for (const WrongValue& wrong : wrongValues(field == "type")) {
                MatVariables vars = soundVariables();
                variable(vars, kWorldMaps[w]).elements.at(j).setField(field, wrong.value);
                cases.push_back({std::string(kWorldMaps[w]) + " element " + std::to_string(j) +
                                     " field " + field + " as " + wrong.name,
                                 fileOf(vars, format())});
            }
        }
    }
    run(cases);
}

TEST_P(BrokenFiles, ACellArrayWhereAStructBelongsIsRefused) {
    std::vector<BrokenCase> cases;
    for (int w = 0; w < 3; ++w) {
        std::set<std::size_t> elements;
        for (const auto& [field, j] : fieldsRead(w)) elements.insert(j);
        for (std::size_t j : elements) {
            MatVariables vars = soundVariables();
            MatValue& element = variable(vars, kWorldMaps[w]).elements.at(j);
            element = MatValue::cell({1, 1}, {element});
            cases.push_back({std::string(kWorldMaps[w]) + " element " + std::to_string(j) +
                                 " wrapped in a cell array",
                             fileOf(vars, format())});
        }
    }
    run(cases);
}

TEST(NotAMatFile, EachKindIsRefused) {
    const std::string header = fileOf({}, MatFormat::V5).substr(0, kV5HeaderBytes);
    std::string random(4096, '\0');
    std::uint32_t state = 12345;
    for (char& c : random) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    std::vector<BrokenCase> cases = {
        {"an empty file", ""},
        {"text", "delX = 0.001\ndelY = 0.001\n"},
        {"zeros", std::string(4096, '\0')},
        {"random bytes", random},
        {"a header and nothing else", header},
        {"a v7.3 header without HDF5 data",
         [] {
             std::string h(kV5HeaderBytes, ' ');
             h.replace(0, 19, "MATLAB 7.3 MAT-file");
             h[124] = 0x00;
             h[125] = 0x02;
             h[126] = 'I';
             h[127] = 'M';
             return h;
         }()},
        {"an Octave text file", "# Created by Octave 7.3.0\n# name: delX\n# type: scalar\n0.001\n"},
        {"a directory", "", BrokenCase::Kind::Directory},
        {"a missing file", "", BrokenCase::Kind::Missing},
    };
    runCases(cases, timeLimitFor(MatFormat::V5), "other");
}

}  // namespace
