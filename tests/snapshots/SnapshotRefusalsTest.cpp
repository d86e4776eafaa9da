// Requests the program refuses: each ends the run with its one message, naming the element,
// before the time loop, with status 1 and without a snapshot file.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "RequestRefusals.hpp"
#include "SnapshotCase.hpp"
#include "support/CheckAgreement.hpp"
#include "support/HardeningRun.hpp"

namespace {

using namespace snapshot_test;
namespace fs = std::filesystem;
using V = MatValue;

// A sound element: the antenna's plane z = 2, every 5 steps.
Request sound() {
    // Valid on its own: index 2 lies within z = 0 .. 5, and every 5 is well inside the source
    // length of 40 steps. The explicit name planeA differs from the default name snapshot2, so an
    // element 2 without a name does not clash with this one.
    return {{"world", V::str("antenna")}, {"components", V::str("Ez")}, {"plane", V::str("z")},
            {"index", V::scalar(2)},      {"every", V::scalar(5)},      {"name", V::str("planeA")}};
}

// The sound element with fields replaced (or added) and others removed.
Request changed(Request r, const Request& replace, const std::vector<std::string>& remove = {}) {
    // The fields are wrapped in a struct value so that they can be edited by name. r is a by-value
    // copy, so moving from it leaves the caller's request as it was, and base and box can serve
    // many rows.
    V s = V::structure(std::move(r));
    // Replacements go in before removals, so a name given in both lists ends up absent. A name the
    // request lacks is added, which is how first and last get into box.
    for (const auto& [name, value] : replace) s.setField(name, value);
    // Removal makes a field truly absent, not empty, which the rows about missing fields and
    // defaults depend on.
    for (const std::string& name : remove) s.eraseField(name);
    return s.fields;
}

using Case = RequestRefusal;

// Element 2 of a request whose element 1 is sound.
Case second(const char* label, const Request& bad, const std::string& name,
            const std::string& reason) {
    // The sound element comes first so that the message has to count to 2 and cannot simply name
    // the first element. The name argument is only the one expected in the message; it does not
    // set the element's name field. For the name "2fast" the expected message therefore still says
    // snapshot2. The reason must bring its own full stop, since only " Exiting..." and the newline
    // are added after it.
    return {label, V::structArray({1, 2}, {sound(), bad}),
            "Snapshot 2 (" + name + ") of snapshots: " + reason + " Exiting...\n"};
}

// Rows built by second() share the sound first element. The rows written out in full need another
// first element, a cell array or a value that is no struct at all. A new row should have a single
// fault, because only one message is expected for it.
std::vector<Case> cases() {
    // With its name kept, element 2 would be a second planeA, and the clash of names would be a
    // further fault in the rows built from it.
    const Request base = changed(sound(), {}, {"name"});  // named snapshot2 by default
    // Plane and index are dropped because a plane together with a box is a fault of its own, which
    // one row brings back on purpose. The corners 0 and 5 are the ends of the antenna's grid, so
    // one step further, last x = 6, is already outside. In a 2-D world y = 5 would be outside too,
    // so the layer row sets last again.
    const Request box =
        changed(base, {{"first", triple(0, 0, 0)}, {"last", triple(5, 5, 5)}}, {"plane", "index"});
    // Limits are tested just past their edge where possible: index 6 against 0 .. 5, stop 41
    // against 40. Start 8 and stop 5 are both within the source, leaving only their order wrong.
    // With every 50 and no start, start defaults to 50 and stop to 40, so the defaults alone
    // conflict. In "E,Ey" the E already stands for Ex, Ey and Ez, so Ey comes twice.
    return {
        second("unknown world", changed(base, {{"world", V::str("cable")}}), "snapshot2",
               "world \"cable\" is not layer, wire or antenna."),
        second("world not text", changed(base, {{"world", V::scalar(3)}}), "snapshot2",
               "field world holds real numbers, not text."),
        second("unknown component", changed(base, {{"components", V::str("Ex Qz")}}), "snapshot2",
               "components \"Ex Qz\": Qz is not one of Ex Ey Ez Hx Hy Hz, E or H."),
        second("lower-case component", changed(base, {{"components", V::str("ez")}}), "snapshot2",
               "components \"ez\": ez is not one of Ex Ey Ez Hx Hy Hz, E or H."),
        second("duplicate component", changed(base, {{"components", V::str("E,Ey")}}), "snapshot2",
               "components \"E,Ey\" names Ey twice."),
        second("no component", changed(base, {{"components", V::str(" , ")}}), "snapshot2",
               "components \" , \" names no component."),
        second("every zero", changed(base, {{"every", V::scalar(0)}}), "snapshot2",
               "every must be at least 1, not 0."),
        second("every negative", changed(base, {{"every", V::scalar(-3)}}), "snapshot2",
               "every must be at least 1, not -3."),
        second("every fractional", changed(base, {{"every", V::scalar(2.5)}}), "snapshot2",
               "every must be a whole number, not 2.5."),
        second("every not finite", changed(base, {{"every", V::scalar(INFINITY)}}), "snapshot2",
               "every must be a whole number, not inf."),
        second("every as text", changed(base, {{"every", V::str("ten")}}), "snapshot2",
               "field every holds text, not real numbers."),
        second("every of two numbers", changed(base, {{"every", V::row({1, 2})}}), "snapshot2",
               "field every holds 2 numbers, not one."),
        second("plane outside the grid", changed(base, {{"index", V::scalar(6)}}), "snapshot2",
               "plane z = 6 is outside the world's z = 0 .. 5."),
        second("plane below the grid",
               changed(base, {{"plane", V::str("x")}, {"index", V::scalar(-1)}}), "snapshot2",
               "plane x = -1 is outside the world's x = 0 .. 5."),
        second("fractional index", changed(base, {{"index", V::scalar(1.5)}}), "snapshot2",
               "index must be a whole number, not 1.5."),
        second(
            "y plane other than 0 in a 2-D world",
            changed(base,
                    {{"world", V::str("wire")}, {"plane", V::str("y")}, {"index", V::scalar(1)}}),
            "snapshot2",
            "plane y = 1 is outside the world's y = 0 .. 0 (a 2-D world has y = 0 only)."),
        second("unknown plane", changed(base, {{"plane", V::str("t")}}), "snapshot2",
               "plane \"t\" is not x, y or z."),
        second("plane without index", changed(base, {}, {"index"}), "snapshot2",
               "plane z has no index."),
        second("index without plane", changed(base, {}, {"plane"}), "snapshot2",
               "field index is given without plane."),
        second("box outside the grid", changed(box, {{"last", triple(6, 5, 5)}}), "snapshot2",
               "last x = 6 is outside the world's x = 0 .. 5."),
        second("box beyond y in a 2-D world",
               changed(box, {{"world", V::str("layer")}, {"last", triple(5, 1, 5)}}), "snapshot2",
               "last y = 1 is outside the world's y = 0 .. 0 (a 2-D world has y = 0 only)."),
        second("first after last",
               changed(box, {{"first", triple(0, 4, 0)}, {"last", triple(5, 3, 5)}}), "snapshot2",
               "first y = 4 is after last y = 3."),
        second("first of two numbers", changed(box, {{"first", V::row({0, 0})}}), "snapshot2",
               "field first holds 2 numbers, not 3 (x, y, z)."),
        second("fractional first", changed(box, {{"first", triple(0, 0.5, 0)}}), "snapshot2",
               "first y must be a whole number, not 0.5."),
        second("first without last", changed(box, {}, {"last"}), "snapshot2",
               "field first is given without last."),
        second("both plane and box",
               changed(box, {{"plane", V::str("z")}, {"index", V::scalar(2)}}), "snapshot2",
               "gives both a plane and a box (first, last); give one of them."),
        second("start after stop", changed(base, {{"start", V::scalar(8)}, {"stop", V::scalar(5)}}),
               "snapshot2", "start 8 is after stop 5."),
        second("start zero", changed(base, {{"start", V::scalar(0)}}), "snapshot2",
               "start must be at least 1, not 0."),
        second("stop beyond the source", changed(base, {{"stop", V::scalar(41)}}), "snapshot2",
               "stop 41 is beyond the source length, 40."),
        second("default start beyond the source", changed(base, {{"every", V::scalar(50)}}),
               "snapshot2",
               "start 50 (every, by default) is after stop 40 (the source length, by default)."),
        second("name starting with a digit", changed(base, {{"name", V::str("2fast")}}),
               "snapshot2",
               "name \"2fast\" must be letters, digits and underscores, starting with a letter."),
        second("name with a space", changed(base, {{"name", V::str("a b")}}), "snapshot2",
               "name \"a b\" must be letters, digits and underscores, starting with a letter."),
        second("duplicate name", sound(), "planeA", "snapshot 1 has the same name."),
        {"a default name taken",
         V::structArray({1, 2}, {changed(sound(), {{"name", V::str("snapshot2")}}), base}),
         "Snapshot 2 (snapshot2) of snapshots: snapshot 1 has the same name. Exiting...\n"},
        second("world missing", changed(base, {}, {"world"}), "snapshot2",
               "field world is missing."),
        second("components missing", changed(base, {}, {"components"}), "snapshot2",
               "field components is missing."),
        second("every missing", changed(base, {}, {"every"}), "snapshot2",
               "field every is missing."),
        {"not a struct", V::scalar(3),
         "Variable snapshots holds real numbers, not a struct array or a cell array of structs. "
         "Exiting...\n"},
        {"a cell element not a struct", V::cell({1, 2}, {V::structure(sound()), V::str("Ez")}),
         "Snapshot 2 (snapshot2) of snapshots: the element holds text, not a struct. Exiting...\n"},
        {"a cell element of two structs",
         V::cell({1, 1}, {V::structArray({1, 2}, {sound(), sound()})}),
         "Snapshot 1 (snapshot1) of snapshots: the element is a struct array of 2, not one struct. "
         "Exiting...\n"},
    };
}

// tavrel-check refuses each request with the run's message and status, and creates nothing.
TEST(SnapshotRefusals, EachBadRequestEndsWithItsMessageBeforeTheLoopAndCreatesNoFile) {
    // Both output names are listed, the frames file and its index, since a refusal that came after
    // either was opened would leave it behind.
    expectRefusedBeforeTheLoop("snapshots", cases(), {"snapshots.h5", "snapshots.xdmf"}, 6);
}

}  // namespace

namespace {

// A sound request: the check passes it, prints the run's log up to its time loop and writes
// neither snapshot file.
TEST(SnapshotRefusals, TheCheckPassesASoundRequestWithoutWritingItsFiles) {
    TempDir dir;
    // This is the same element that stands first in the rows of second(), here alone. Its
    // acceptance shows that those refusals are due to element 2.
    writeMatFile(dir.file("case.mat"), withSnapshots(planeWaveCase(), {sound()}));
    const Captured run = expectCheckAgreesWithRun(dir.file("case.mat"));
    // Status 0 tells acceptance apart from a refusal, which ends with status 1.
    EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
