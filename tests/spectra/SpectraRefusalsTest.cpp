// The spectra request: each request the program refuses ends the run with its one message, naming
// the element, before the time loop, with status 1 and without a spectrum file; the accepted forms
// read as the request means them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "snapshots/RequestRefusals.hpp"
#include "snapshots/SnapshotCase.hpp"
#include "spectra/SpectraRequest.hpp"
#include "support/CheckAgreement.hpp"
#include "support/HardeningRun.hpp"
#include "world/World3D.hpp"

namespace {

using namespace snapshot_test;
namespace fs = std::filesystem;
using V = MatValue;

// The plane-wave case's time step and the highest frequency it samples.
constexpr double kDelT = 1.9e-12;
// 1 / (2 * 1.9e-12) is about 2.63158e11 Hz, which the expected messages show to 15 significant
// digits as 263157894736.842. One case requests exactly this value and must be refused, so the
// limit itself is out of range. Computing it from kDelT keeps that case on the boundary if the
// step changes, but the figure written in the messages must then change too.
const double kHighest = 1.0 / (2.0 * kDelT);

// Sound elements in the antenna (6 by 6 by 6): a flux plane z = 2 and the fields of a plane.
Request soundFlux() {
    // Index 2 satisfies both limits on a flux plane here: at least 1, because H is taken from the
    // cells on both sides, and at most 5, the antenna's last cell. The explicit name is needed by
    // the duplicate-name case and by the test that shares the name with a snapshot series.
    return {
        {"kind", V::str("flux")}, {"world", V::str("antenna")},        {"plane", V::str("z")},
        {"index", V::scalar(2)},  {"frequencies", V::row({1e9, 2e9})}, {"name", V::str("fluxA")}};
}
Request soundFields() {
    // Has no name, so the reader gives it one from its position in the request. As element 2 it is
    // reported as spectrum2.
    return {{"kind", V::str("fields")},   {"world", V::str("antenna")},
            {"components", V::str("Ez")}, {"plane", V::str("z")},
            {"index", V::scalar(2)},      {"frequencies", V::row({1e9, 2e9})}};
}

// The element with fields replaced (or added) and others removed.
Request changed(Request r, const Request& replace, const std::vector<std::string>& remove = {}) {
    // Works on its own copy of the element, so one sound request can serve many cases. Removal
    // comes after replacement: a field listed in both ends up absent. Giving first and last while
    // removing plane and index, for example, turns a plane request into a box request.
    V s = V::structure(std::move(r));
    for (const auto& [name, value] : replace) s.setField(name, value);
    for (const std::string& name : remove) s.eraseField(name);
    return s.fields;
}

using Case = RequestRefusal;

// Element 2 of a request whose element 1 is the sound flux.
Case second(const char* label, const Request& bad, const std::string& name,
            const std::string& reason) {
    // The faulty element comes second so that the message has to count to it: a reader that always
    // blamed element 1 would fail. The name argument is the name the program should print, which
    // is the default spectrum2 when the element has none of its own.
    return {label, V::structArray({1, 2}, {soundFlux(), bad}),
            "Spectrum 2 (" + name + ") of spectra: " + reason + " Exiting...\n"};
}

// Cases built with changed start from an element that would be accepted, so the expected message
// comes from the altered field and not from some unrelated fault. The expected texts are complete,
// which makes wording, number format and the 1-based numbering of elements and frequencies part of
// what is tested.
std::vector<Case> cases() {
    // Dropping the name also keeps element 2 from clashing with element 1, which is fluxA already;
    // otherwise the duplicate-name message could come up in cases about other fields.
    const Request flux = changed(soundFlux(), {}, {"name"});  // named spectrum2 by default
    const Request fields = soundFields();
    // Covers the whole plane z = 2 of the antenna: corners are inclusive, so 0 to 5 spans its 6
    // cells. Both corners repeat the plane's own index in z, and the off-the-plane cases alter
    // just that number in one corner.
    const Request rectangle =
        changed(flux, {{"first", triple(0, 0, 2)}, {"last", triple(5, 5, 2)}});
    // The inherited plane z = 2 is still inside this world, whose z runs from 0 to 11. Its single
    // cell in y makes it 2-D, which is what the cases on a y plane and on last y = 1 rely on.
    const Request layerFlux = changed(flux, {{"world", V::str("layer")}});  // 12 by 1 by 12
    const std::string s = "spectrum2";
    // Some entries also pin down which rule answers. An empty 1 by 0 frequencies matrix counts as
    // a missing field. In {0, -1e9} the refusal names frequency 2, so 0 Hz is allowed. The y plane
    // in the 2-D world has index 0, which also breaks the rule that a flux plane lies at 1 or
    // above, yet the 2-D message is the one expected. Near the end, an explicit spectrum2 on
    // element 1 collides with the default name of the unnamed element 2.
    return {
        second("kind missing", changed(flux, {}, {"kind"}), s, "field kind is missing."),
        second("unknown kind", changed(flux, {{"kind", V::str("dft")}}), s,
               "kind \"dft\" is not fields or flux."),
        second("kind not text", changed(flux, {{"kind", V::scalar(1)}}), s,
               "field kind holds real numbers, not text."),
        second("world missing", changed(flux, {}, {"world"}), s, "field world is missing."),
        second("unknown world", changed(flux, {{"world", V::str("cable")}}), s,
               "world \"cable\" is not layer, wire or antenna."),
        second("frequencies missing", changed(flux, {}, {"frequencies"}), s,
               "field frequencies is missing."),
        second("no frequency", changed(flux, {{"frequencies", V::matrix({1, 0}, {})}}), s,
               "field frequencies is missing."),
        second("frequencies as text", changed(flux, {{"frequencies", V::str("1e9")}}), s,
               "field frequencies holds text, not real numbers."),
        second("complex frequencies",
               changed(flux, {{"frequencies", V::complex({1, 1}, {1e9}, {1.0})}}), s,
               "field frequencies holds complex numbers, not real numbers."),
        second("frequency not a number", changed(flux, {{"frequencies", V::row({1e9, NAN})}}), s,
               "frequency 2 is nan, not a finite number."),
        second("frequency infinite", changed(flux, {{"frequencies", V::row({INFINITY})}}), s,
               "frequency 1 is inf, not a finite number."),
        second("negative frequency", changed(flux, {{"frequencies", V::row({0, -1e9})}}), s,
               "frequency 2, -1000000000 Hz, is below 0."),
        second("frequency above the time step's highest",
               changed(flux, {{"frequencies", V::row({1e9, 2e9, 3e11})}}), s,
               "frequency 3, 300000000000 Hz, is not below 1/(2 delT) = 263157894736.842 Hz, the "
               "highest frequency the time step samples."),
        second("frequency at the time step's highest",
               changed(flux, {{"frequencies", V::row({kHighest})}}), s,
               "frequency 1, 263157894736.842 Hz, is not below 1/(2 delT) = 263157894736.842 Hz, "
               "the highest frequency the time step samples."),
        second("fields without components", changed(fields, {}, {"components"}), s,
               "field components is missing."),
        second("fields with an unknown component",
               changed(fields, {{"components", V::str("Ex Qz")}}), s,
               "components \"Ex Qz\": Qz is not one of Ex Ey Ez Hx Hy Hz, E or H."),
        second("fields with a plane and a box",
               changed(fields, {{"first", triple(0, 0, 0)}, {"last", triple(1, 1, 1)}}), s,
               "gives both a plane and a box (first, last); give one of them."),
        second("fields plane outside the world", changed(fields, {{"index", V::scalar(6)}}), s,
               "plane z = 6 is outside the world's z = 0 .. 5."),
        second("fields box after its end",
               changed(fields, {{"first", triple(0, 4, 0)}, {"last", triple(5, 3, 5)}},
                       {"plane", "index"}),
               s, "first y = 4 is after last y = 3."),
        second("flux with components", changed(flux, {{"components", V::str("Ex")}}), s,
               "a flux request takes no components: it uses the plane's in-plane E and H."),
        second("flux without a plane", changed(flux, {}, {"plane", "index"}), s,
               "field plane is missing."),
        second("flux with an unknown plane", changed(flux, {{"plane", V::str("t")}}), s,
               "plane \"t\" is not x, y or z."),
        second("flux plane without index", changed(flux, {}, {"index"}), s,
               "plane z has no index."),
        second("flux index fractional", changed(flux, {{"index", V::scalar(1.5)}}), s,
               "index must be a whole number, not 1.5."),
        second("flux plane at index 0",
               changed(flux, {{"plane", V::str("x")}, {"index", V::scalar(0)}}), s,
               "a flux plane lies at x = 1 or above, not x = 0: it takes its H from the cells on "
               "both sides of it."),
        second("flux plane outside the world", changed(flux, {{"index", V::scalar(6)}}), s,
               "plane z = 6 is outside the world's z = 0 .. 5."),
        second("flux plane y in a 2-D world",
               changed(layerFlux, {{"plane", V::str("y")}, {"index", V::scalar(0)}}), s,
               "a flux plane in a 2-D world (y = 0 only) is an x or a z plane, not y."),
        second("flux first without last", changed(rectangle, {}, {"last"}), s,
               "field first is given without last."),
        second("flux last without first", changed(rectangle, {}, {"first"}), s,
               "field last is given without first."),
        second("flux first off the plane", changed(rectangle, {{"first", triple(0, 0, 3)}}), s,
               "first z = 3 does not lie on the plane z = 2."),
        second("flux last off the plane", changed(rectangle, {{"last", triple(5, 5, 1)}}), s,
               "last z = 1 does not lie on the plane z = 2."),
        second("flux rectangle outside the world", changed(rectangle, {{"last", triple(6, 5, 2)}}),
               s, "last x = 6 is outside the world's x = 0 .. 5."),
        second("flux rectangle beyond y in a 2-D world",
               changed(layerFlux, {{"first", triple(0, 0, 2)}, {"last", triple(11, 1, 2)}}), s,
               "last y = 1 is outside the world's y = 0 .. 0 (a 2-D world has y = 0 only)."),
        second("flux rectangle first after last",
               changed(rectangle, {{"first", triple(0, 4, 2)}, {"last", triple(5, 3, 2)}}), s,
               "first y = 4 is after last y = 3."),
        second("flux rectangle of two numbers", changed(rectangle, {{"first", V::row({0, 0})}}), s,
               "field first holds 2 numbers, not 3 (x, y, z)."),
        second("name starting with a digit", changed(flux, {{"name", V::str("2fast")}}), s,
               "name \"2fast\" must be letters, digits and underscores, starting with a letter."),
        second("duplicate name", soundFlux(), "fluxA", "spectrum 1 has the same name."),
        {"a default name taken",
         V::structArray({1, 2}, {changed(soundFlux(), {{"name", V::str("spectrum2")}}), flux}),
         "Spectrum 2 (spectrum2) of spectra: spectrum 1 has the same name. Exiting...\n"},
        {"not a struct", V::scalar(3),
         "Variable spectra holds real numbers, not a struct array or a cell array of structs. "
         "Exiting...\n"},
        {"a cell element not a struct", V::cell({1, 2}, {V::structure(soundFlux()), V::str("x")}),
         "Spectrum 2 (spectrum2) of spectra: the element holds text, not a struct. Exiting...\n"},
    };
}

// tavrel and tavrel-check refuse each request with the same message and status, and neither
// creates a spectrum file (the check creates nothing at all).
TEST(SpectraRefusals, EachBadRequestEndsWithItsMessageBeforeTheLoopAndCreatesNoFile) {
    expectRefusedBeforeTheLoop("spectra", cases(), {"spectra.h5", "spectra.xdmf"}, 3);
}

// A spectrum may share its name with a snapshot series: the check passes both requests, as the
// run does, and writes neither's files.
TEST(SpectraRefusals, TheCheckPassesASpectrumNamedAsASnapshotSeries) {
    TempDir dir;
    // The series takes the same name as the flux of soundFlux, fluxA, so the two requests clash in
    // nothing but their names.
    FixtureCase c = withSnapshots(planeWaveCase(), {{{"world", V::str("antenna")},
                                                     {"components", V::str("Ez")},
                                                     {"every", V::scalar(10)},
                                                     {"name", V::str("fluxA")}}});
    c.extra.emplace_back("spectra", V::structArray({1, 1}, {soundFlux()}));
    writeMatFile(dir.file("case.mat"), c);
    // Runs both programs on separate copies of the file and compares the check's output, status
    // and folder contents with what the run calls for.
    const Captured run = expectCheckAgreesWithRun(dir.file("case.mat"));
    // Agreement alone would also hold if both programs refused the file with the same message, so
    // the run's own success has to be checked as well.
    EXPECT_EQ(run.exitCode, 0) << run.out;
}

// The worlds of the plane-wave case as the reader sees them: their extents and time step.
struct ReaderWorlds {
    // No cells are created in these worlds; only the extents and the time step are filled in.
    World3D layer, wire, antenna;
    ReaderWorlds() {
        // The reader needs the step for its upper frequency limit, 1/(2 delT), so it must be set
        // before a request is read.
        for (World3D* w : {&layer, &wire, &antenna}) w->delT = kDelT;
        layer.NX = wire.NX = 12, layer.NY = wire.NY = 1, layer.NZ = wire.NZ = 12;
        antenna.NX = antenna.NY = antenna.NZ = 6;
    }
    // The view holds pointers to this object's members, so the object must outlive it.
    SnapshotWorlds view() const { return SnapshotWorlds{{&layer, &wire, &antenna}}; }
};

// Builds the mask with one bit per component, numbered by the enum below: {Ey} gives 2, and {Ex,
// Ey, Hx, Hy} gives 1 + 2 + 8 + 16 = 27. A component listed twice changes nothing.
ComponentSet set(std::initializer_list<int> components) {
    ComponentSet s = 0;
    for (const int k : components) s |= static_cast<ComponentSet>(1u << k);
    return s;
}
// The order is significant: each value is a bit position in the component mask, from Ex = 0 to Hz
// = 5. Reordering the names would change the masks that the tests expect.
enum : int { Ex, Ey, Ez, Hx, Hy, Hz };

// The corners first and last are both inclusive. For a flux, normal is the axis across the plane,
// 0, 1 or 2 for x, y or z; for fields it is -1, even when the request named a plane, because a
// field plane is read as a box one cell thick.
SpectrumRequest expected(std::string name, SpectrumKind kind, SnapshotWorld world,
                         ComponentSet components, std::array<std::int32_t, 3> first,
                         std::array<std::int32_t, 3> last, int normal,
                         std::vector<double> frequencies) {
    SpectrumRequest s;
    s.name = std::move(name), s.kind = kind, s.world = world, s.components = components;
    s.first = first, s.last = last, s.normal = normal, s.frequencies = std::move(frequencies);
    return s;
}

struct Accepted {
    const char* label;
    MatVariables variables;
    // Whether the file holds the variable at all, which the number of spectra can't tell: an empty
    // struct array is present with no spectra, while a file without the variable is not present.
    bool present;
    // In the order of the request's elements, since the test compares them position by position.
    std::vector<SpectrumRequest> spectra;
};

// The forms vary the container (struct array in a row or a column, cell array, empty, absent)
// along with the ways to give a region, so that each default the reader fills in shows up in an
// expected value.
std::vector<Accepted> accepted() {
    using K = SpectrumKind;
    using W = SnapshotWorld;
    // A fields request may use y = 0 in a 2-D world, where a flux may not. It becomes the box (0,
    // 0, 0) to (11, 0, 11). The frequencies descend on purpose: they must come back in the order
    // given, not sorted.
    const Request layerFields = {{"kind", V::str("fields")},   {"world", V::str("layer")},
                                 {"components", V::str("Ey")}, {"plane", V::str("y")},
                                 {"index", V::scalar(0)},      {"frequencies", V::row({2e9, 1e9})}};
    // The frequencies form a column here instead of a row, are unsorted and include 0 Hz. Plane z
    // = 4 without a rectangle means the whole plane, (0, 0, 4) to (11, 0, 4), and the components
    // follow from the normal: Ex, Ey, Hx and Hy.
    const Request layerFlux = {{"kind", V::str("flux")},
                               {"world", V::str("layer")},
                               {"plane", V::str("z")},
                               {"index", V::scalar(4)},
                               {"frequencies", V::matrix({3, 1}, {5e9, 0, 1e9})},
                               {"name", V::str("below")}};
    // Neither a plane nor a box is given, so the region is the whole world, (0, 0, 0) to (5, 5,
    // 5). The comma separates components as a space does, and E stands for Ex, Ey and Ez, which
    // with Hz gives the mask 1 + 2 + 4 + 32 = 39.
    const Request antennaWhole = {{"kind", V::str("fields")},
                                  {"world", V::str("antenna")},
                                  {"components", V::str("E,Hz")},
                                  {"frequencies", V::scalar(3e9)}};
    // The rectangle limits the plane x = 3 to y = 1 .. 4 and z = 2 .. 5, with x = 3 repeated in
    // both corners. Left unnamed, it becomes spectrum2 as the second element of its cell array.
    const Request antennaFluxX = {{"kind", V::str("flux")},       {"world", V::str("antenna")},
                                  {"plane", V::str("x")},         {"index", V::scalar(3)},
                                  {"first", triple(3, 1, 2)},     {"last", triple(3, 4, 5)},
                                  {"frequencies", V::scalar(1e9)}};
    // Index 5 is the last one inside the antenna, the upper counterpart of the refused index 6.
    // The name shows that digits and underscores are accepted after the first letter.
    const Request antennaFluxY = {{"kind", V::str("flux")},        {"world", V::str("antenna")},
                                  {"plane", V::str("y")},          {"index", V::scalar(5)},
                                  {"frequencies", V::scalar(1e9)}, {"name", V::str("top_1")}};
    // A box given by corners alone, without plane or index. It is one cell thick in both y and z,
    // so equal first and last coordinates are accepted: only first above last is refused. H stands
    // for Hx, Hy and Hz, the mask 56.
    const Request wireBox = {{"kind", V::str("fields")},  {"world", V::str("wire")},
                             {"components", V::str("H")}, {"first", triple(2, 0, 3)},
                             {"last", triple(7, 0, 3)},   {"frequencies", V::scalar(0)}};
    return {
        {"a struct array; a flux leaves the fields' components empty, a field plane y = 0 in a "
         "2-D world",
         {{"spectra", V::structArray({1, 2}, {layerFields, layerFlux})}},
         true,
         {expected("spectrum1", K::fields, W::layer, set({Ey}), {0, 0, 0}, {11, 0, 11}, -1,
                   {2e9, 1e9}),
          expected("below", K::flux, W::layer, set({Ex, Ey, Hx, Hy}), {0, 0, 4}, {11, 0, 4}, 2,
                   {5e9, 0, 1e9})}},
        {"a cell array: the whole world, a flux rectangle on an x plane, a whole y plane",
         {{"spectra", V::cell({3, 1}, {V::structure(antennaWhole), V::structure(antennaFluxX),
                                       V::structure(antennaFluxY)})}},
         true,
         {expected("spectrum1", K::fields, W::antenna, set({Ex, Ey, Ez, Hz}), {0, 0, 0}, {5, 5, 5},
                   -1, {3e9}),
          expected("spectrum2", K::flux, W::antenna, set({Ey, Ez, Hy, Hz}), {3, 1, 2}, {3, 4, 5}, 0,
                   {1e9}),
          expected("top_1", K::flux, W::antenna, set({Ex, Ez, Hx, Hz}), {0, 5, 0}, {5, 5, 5}, 1,
                   {1e9})}},
        {"a struct array in a column: a box",
         {{"spectra",
           V::structArray({2, 1}, {wireBox, changed(wireBox, {{"name", V::str("b")}})})}},
         true,
         {expected("spectrum1", K::fields, W::wire, set({Hx, Hy, Hz}), {2, 0, 3}, {7, 0, 3}, -1,
                   {0}),
          expected("b", K::fields, W::wire, set({Hx, Hy, Hz}), {2, 0, 3}, {7, 0, 3}, -1, {0})}},
        {"an empty struct array", {{"spectra", V::structArray({0, 0}, {})}}, true, {}},
        {"no variable", {{"other", V::scalar(1)}}, false, {}},
    };
}

// Calls the reader directly on a written MAT-file instead of running the program, so the parsed
// values themselves can be compared.
TEST(SpectraRefusals, TheAcceptedFormsReadAsTheyMean) {
    // Lives for the whole test because the views handed to the reader point into it.
    const ReaderWorlds worlds;
    for (const Accepted& a : accepted()) {
        SCOPED_TRACE(a.label);
        TempDir dir;
        writeMatFile(dir.file("case.mat"), a.variables);
        const SpectraRequest r = readSpectraRequest(dir.file("case.mat").c_str(), worlds.view());
        EXPECT_EQ(r.present, a.present);
        // An ASSERT, because the loop below indexes both lists by the expected size. A mismatch
        // leaves the test at once, so the forms after it are not tried.
        ASSERT_EQ(r.spectra.size(), a.spectra.size());
        for (std::size_t k = 0; k < a.spectra.size(); ++k) {
            const SpectrumRequest& got = r.spectra[k];
            const SpectrumRequest& want = a.spectra[k];
            SCOPED_TRACE(want.name);
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.kind, want.kind);
            EXPECT_EQ(got.world, want.world);
            // The braces reject a narrowing conversion at compile time, and as an int the mask is
            // printed as a number when the comparison fails.
            EXPECT_EQ(int{got.components}, int{want.components});
            EXPECT_EQ(got.first, want.first);
            EXPECT_EQ(got.last, want.last);
            EXPECT_EQ(got.normal, want.normal);
            // Compared exactly, without a tolerance: the reader must pass the doubles on
            // unchanged, in the same number and order.
            EXPECT_EQ(got.frequencies, want.frequencies);
        }
    }
}

}  // namespace
