// Every input a world cannot be built from ends the run, before any time step, with one message on
// standard output and status 1. Each case changes one thing in a sound file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "support/CheckAgreement.hpp"
#include "support/MatFixture.hpp"
#include "support/RunCaptured.hpp"
#include "support/V5Layout.hpp"
#include "support/WorldInChild.hpp"

namespace {

using namespace testing_support;
using namespace hardening;

// NaN compares false with every number, so a check written as "below the minimum or above the
// maximum" would let it pass. The cases that use it expect a refusal, and the messages show it as
// nan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A sound file: a 2 x 2 x 2 antenna map with two probes, a 4 x 1 x 6 wire map and an 8 x 1 x 8
// layer map, so that the whole program reads every world of it.
MatVariables soundFile() {
    // The grid steps, the source and TE are not set here and keep the fixture's defaults. The
    // expected texts below depend on them (0.001 for the three grid steps, 1e-12 for delT, TE =
    // 1), and on the map extents too: cell coordinates, probe limits and "of size" lines change if
    // an extent does.
    FixtureCase c;
    c.layer = FixtureMap::uniform(8, 1, 8, dielectricCell(1.0));
    c.antenna = FixtureMap::uniform(2, 2, 2, dielectricCell(2.0));
    c.antennaProbes = FixtureProbes{{0, 0, 0}, {1, 1, 1}};
    c.wire = FixtureMap::uniform(4, 1, 6, dielectricCell(1.0));
    return c.variables();
}

// The struct of element j of an object map.
MatValue& element(MatVariables& vars, const char* map, std::size_t j) {
    // The result refers into vars, so an assignment to it edits the file to be written. Use it
    // before another variable is set or erased, which may move the values. An index past the map
    // throws from at() instead of editing something else.
    return variable(vars, map).elements.at(j);
}

// One row of the table: change is applied to a fresh sound file, which is then written and read by
// one world. The defaults choose the antenna world, so the 2-D rows must set worldClass, map and
// out together. Since expected is compared with the end of the output, a row may quote the last
// message alone, or also the lines before it to fix the order in which things are read and echoed.
struct ErrorCase {
    const char* name;
    std::function<void(MatVariables&)> change;
    std::string expected;  // the end of standard output
    WorldClass worldClass = WorldClass::World3D;
    const char* map = "objectMap3D";
    const char* out = "antenna.out";
    bool compressedToo = true;    // false: libmatio cannot write the case compressed
    std::string expectedV5 = "";  // when not empty, the end of standard output for a v5 file
};

// At namespace scope, so that the table's lambdas can name it without capturing it.
const char* const A = "objectMap3D";

// Replaces the whole struct of the element, type included, whereas setField on element() changes
// one field of the dielectric cell already there.
void setElement(MatVariables& v, std::size_t j, const FixtureCell& cell) {
    element(v, A, j) = cell.value();
}

using NumClass = MatValue::NumClass;

// The antenna map in the compact form: two dielectric materials, epsr 1 and 2, and an index into
// them of class c, 2 x 2 x 2 unless other dims are given.
void compactAntenna(MatVariables& v, std::vector<double> index, NumClass c = NumClass::UInt8,
                    std::vector<std::size_t> dims = {2, 2, 2}) {
    // The plain cell array goes first, so the file describes the antenna map in one form alone and
    // the reader has to take the compact one.
    eraseVariable(v, A);
    // Positions in this list count from 1: an index value of 1 picks epsr 1 and a value of 2 picks
    // epsr 2. In the C++ vector the same materials are elements 0 and 1.
    setVariable(v, "objectMap3D_materials",
                MatValue::cell({2, 1}, {dielectricCell(1.0).value(), dielectricCell(2.0).value()}));
    // The values are passed as doubles and stored as class c, so a case must choose a class that
    // can hold its bad value: Double for 2.5, Int8 for -1. The product of dims has to equal the
    // number of values, 8 in the cases here. The first extent runs fastest, so value k belongs to
    // cell (k % 2, k / 2 % 2, k / 4) of the 2 x 2 x 2 map.
    setVariable(v, "objectMap3D_index", MatValue::matrix(std::move(dims), std::move(index), c));
}

// The list of materials of a sound compact antenna map.
MatValue& materials(MatVariables& v) {
    // Each call builds the compact map anew, so a second call within one case would throw away
    // what was changed through the first reference. The index alternates between 1 and 2, so both
    // materials are in use.
    compactAntenna(v, {1, 2, 1, 2, 1, 2, 1, 2});
    return variable(v, "objectMap3D_materials");
}

// The tail of a message, joined on after the offending value and its cell. The limit 2 is the
// length of the list made by compactAntenna; the wire case has a single material and therefore
// spells out its own rule with "1 to 1".
const char* const kIndexRule =
    "; it must be a whole number from 1 to 2, a position in objectMap3D_materials. Exiting...\n";

// The table is built anew on each call and holds no files; the changes run later, in the test's
// loop. To add a case, change one thing and give the end of the log. Where two faults would be
// present at once, the expected text would depend on which the reader meets first.
std::vector<ErrorCase> errorCases() {
    // The lambdas that need this value capture it by copy ([=]), because they run after this
    // function has returned; a capture by reference would dangle.
    const MatValue dielectric = dielectricCell(1.0).value();
    return {
        // Messages of the format's own readers.
        {"missing delX", [](auto& v) { eraseVariable(v, "delX"); },
         "Variable delX not found in the file. Exiting...\n"},
        {"missing delZ after the echoes of delX and delY",
         [](auto& v) { eraseVariable(v, "delZ"); },
         "Reading file case.mat...\n\ndelX = 0.001 \ndelY = 0.001 \n"
         "Variable delZ not found in the file. Exiting...\n"},
        {"missing delT", [](auto& v) { eraseVariable(v, "delT"); },
         "Variable delT not found in the file. Exiting...\n"},
        {"missing source", [](auto& v) { eraseVariable(v, "source"); },
         "Variable source not found in the file. Exiting...\n"},
        {"1 by 1 source", [](auto& v) { setVariable(v, "source", MatValue::scalar(1)); },
         "Dimension mismatch for source. Exiting... \n"},
        {"2 by 3 source",
         [](auto& v) {
             // Neither extent is 1, so this is neither a row nor a column, though it holds enough
             // samples.
             setVariable(v, "source", MatValue::matrix({2, 3}, {1, 2, 3, 4, 5, 6}));
         },
         "Dimension mismatch for source. Exiting... \n"},
        {"three-dimensional source",
         [](auto& v) {
             // The first extent is 1, so a look at the rows alone would take this for a row of
             // samples; the third extent is what rules it out.
             setVariable(v, "source", MatValue::matrix({1, 3, 2}, {1, 2, 3, 4, 5, 6}));
         },
         "Dimension mismatch for source. Exiting... \n"},
        {"missing map", [](auto& v) { eraseVariable(v, A); },
         "Variable objectMap3D not found in the file. Exiting...\n"},
        {"two-dimensional map",
         [=](auto& v) {
             // The four elements are sound structs, so the number of dimensions is the one thing
             // wrong. The expected text has no newline at its end, and as it is matched against
             // the end of the log, a newline added to that message would fail the case.
             setVariable(v, A, MatValue::cell({2, 2}, std::vector<MatValue>(4, dielectric)));
         },
         "Number of dimensions for objectMap3D is 2. It should have been 3. Exiting..."},
        {"four-dimensional map",
         [=](auto& v) {
             // The extents 2 x 1 x 1 x 2 again give four sound elements. Together with the case
             // above, this shows that both too few and too many dimensions are refused.
             setVariable(v, A, MatValue::cell({2, 1, 1, 2}, std::vector<MatValue>(4, dielectric)));
         },
         "Number of dimensions for objectMap3D is 4. It should have been 3. Exiting..."},
        {"element holding a number", [](auto& v) { element(v, A, 3) = MatValue::scalar(7); },
         "Cell element 3 is not a struct. Something's wrong. Exiting...\n"},
        // libmatio's writer stores an empty value (v7.3), or leaves the slot out, which makes a
        // v5 file end early; its compressed writer refuses.
        {"element left empty by the file",
         [](auto& v) { element(v, A, 7) = MatValue::emptySlot(); },
         "Cell element 7 is not a struct. Something's wrong. Exiting...\n", WorldClass::World3D,
         "objectMap3D", "antenna.out", false,
         "MAT-file case.mat is damaged: variable objectMap3D, cell element 7: an element tag needs "
         "8 bytes where 0 remain. Exiting...\n"},
        {"type in other letter case",
         [](auto& v) { element(v, A, 1).setField("type", MatValue::str("dielectricECell")); },
         "dielectricECell not implemented. Exiting...\n"},
        {"PECBrick from the map",
         [](auto& v) { element(v, A, 0).setField("type", MatValue::str("PECBrick")); },
         "PECBrick not implemented. Exiting...\n"},
        {"TEMBrick from the map",
         [](auto& v) { element(v, A, 0).setField("type", MatValue::str("TEMBrick")); },
         "TEMBrick not implemented. Exiting...\n"},
        {"type longer than 49 characters",
         [](auto& v) {
             // The name has 15 + 40 = 55 characters and the message shows the first 49 of them:
             // the 15 of DielectricECell and 34 of the x's. It begins with the name of a real
             // type, so a comparison of the beginning alone would wrongly accept it.
             element(v, A, 0).setField("type",
                                       MatValue::str("DielectricECell" + std::string(40, 'x')));
         },
         "DielectricECell" + std::string(34, 'x') + " not implemented. Exiting...\n"},
        {"probe list of three dimensions",
         [](auto& v) {
             // The three rows are right and 3 x 5 x 2 gives the 30 values, so the third dimension
             // is what the message must be about.
             setVariable(v, "objectMap3D_outputIndices",
                         MatValue::matrix({3, 5, 2}, std::vector<double>(30, 0.0)));
         },
         "Variable objectMap3D_outputIndices is not 2D. Exiting...\n"},
        {"probe list of 2 rows",
         [](auto& v) {
             // Two rows here and four in the next case sit on either side of the required three,
             // so a check for "at least" or "at most" three would fail one of them.
             setVariable(v, "objectMap3D_outputIndices",
                         MatValue::matrix({2, 5}, std::vector<double>(10, 0.0)));
         },
         "Variable objectMap3D_outputIndices does not have 3 rows. Exiting...\n"},
        {"probe list of 4 rows",
         [](auto& v) {
             setVariable(v, "objectMap3D_outputIndices",
                         MatValue::matrix({4, 5}, std::vector<double>(20, 0.0)));
         },
         "Variable objectMap3D_outputIndices does not have 3 rows. Exiting...\n"},
        {"single probe stored as a row",
         [](auto& v) {
             // A row of three numbers is 1 x 3, which reads as three probes of one coordinate. One
             // probe has to be a 3 x 1 column, and the reader does not turn the row round.
             setVariable(v, "objectMap3D_outputIndices", MatValue::row({0, 0, 0}));
         },
         "Variable objectMap3D_outputIndices does not have 3 rows. Exiting...\n"},
        {"2-D world two cells thick",
         [](auto& v) {
             // Extents 4 x 2 x 6: the world is sound in x and z, and NY=2 in the message is the
             // middle one. The antenna map of the file stays untouched, as this row reads the wire
             // world.
             setVariable(v, "objectMap2DWire",
                         FixtureMap::uniform(4, 2, 6, dielectricCell(1.0)).value());
         },
         "Variable objectMap2DWire in file case.mat has NY=2. It is not 2D. Exiting...\n",
         WorldClass::World2D, "objectMap2DWire", "wire.out"},
        {"missing TE", [](auto& v) { eraseVariable(v, "TE"); },
         "Variable TE not found in the file. Exiting...\n", WorldClass::World2D, "objectMap2DWire",
         "wire.out"},
        {"TE zero", [](auto& v) { setVariable(v, "TE", MatValue::scalar(0)); },
         "TE = 0 \nSomething wrong with TE variable. Exiting...\n", WorldClass::World2D,
         "objectMap2DWire", "wire.out"},
        {"TE not a number", [](auto& v) { setVariable(v, "TE", MatValue::scalar(kNaN)); },
         "TE = nan \nSomething wrong with TE variable. Exiting...\n", WorldClass::World2D,
         "objectMap2DWire", "wire.out"},

        // Variables of a class the readers cannot use.
        {"delX as text", [](auto& v) { setVariable(v, "delX", MatValue::str("0.001")); },
         "Variable delX holds text, not real numbers. Exiting...\n"},
        {"delT complex",
         [](auto& v) {
             // The real part is the sound time step, so the value would pass if the imaginary part
             // were dropped silently; the refusal has to come from the class of the variable.
             setVariable(v, "delT", MatValue::complex({1, 1}, {1e-12}, {1.0}));
         },
         "Variable delT holds complex numbers, not real numbers. Exiting...\n"},
        {"delY empty",
         [](auto& v) {
             // An array of no values has no first element to read, so it must be refused before
             // the step is taken from it.
             setVariable(v, "delY", MatValue::matrix({0, 0}, {}));
         },
         "Variable delY is empty. Exiting...\n"},
        {"source sparse",
         [](auto& v) {
             // The shape 1 x 3 would be sound for a source; the sparse storage alone is at fault.
             setVariable(v, "source", MatValue::sparse({1, 3}, {0, 1, 0}));
         },
         "Variable source holds a sparse matrix, not real numbers. Exiting...\n"},
        {"map as a numeric array",
         [](auto& v) {
             // The shape is that of the sound map, 2 x 2 x 2 with 8 values, so a reader that
             // looked at the extents before the class would go on to treat numbers as structs.
             setVariable(v, A, MatValue::matrix({2, 2, 2}, std::vector<double>(8, 1.0)));
         },
         "Variable objectMap3D holds real numbers, not a cell array. Exiting...\n"},
        {"probe list as a cell array",
         [](auto& v) {
             // The shape is right for one probe (3 x 1) and the numbers are in the grid, but they
             // are wrapped in cells, so the class decides.
             setVariable(v, "objectMap3D_outputIndices",
                         MatValue::cell({3, 1}, {MatValue::scalar(0), MatValue::scalar(0),
                                                 MatValue::scalar(0)}));
         },
         "Variable objectMap3D_outputIndices holds a cell array, not real numbers. Exiting...\n"},

        // Elements lacking a field their type reads, or holding it in the wrong class or shape.
        {"element without type", [](auto& v) { element(v, A, 2).eraseField("type"); },
         "Cell element 2 of objectMap3D has no field type. Exiting...\n"},
        {"type as a number",
         [](auto& v) { element(v, A, 0).setField("type", MatValue::scalar(1)); },
         "Field type of cell element 0 of objectMap3D holds real numbers, not text. Exiting...\n"},
        {"dielectric without epsr", [](auto& v) { element(v, A, 7).eraseField("epsr"); },
         "Cell element 7 of objectMap3D has no field epsr. Exiting...\n"},
        {"epsr as text", [](auto& v) { element(v, A, 1).setField("epsr", MatValue::str("2")); },
         "Field epsr of cell element 1 of objectMap3D holds text, not real numbers. Exiting...\n"},
        {"epsr complex",
         [](auto& v) {
             // Real part 2, imaginary part 1: a complex permittivity is refused as a whole and not
             // cut down to its real part.
             element(v, A, 1).setField("epsr", MatValue::complex({1, 1}, {2}, {1}));
         },
         "Field epsr of cell element 1 of objectMap3D holds complex numbers, not real numbers. "
         "Exiting...\n"},
        {"epsr empty",
         [](auto& v) {
             // One row and no columns: an array can be empty with one extent above zero, so a test
             // of the first extent alone would miss it.
             element(v, A, 1).setField("epsr", MatValue::matrix({1, 0}, {}));
         },
         "Field epsr of cell element 1 of objectMap3D is empty. Exiting...\n"},
        {"epsr a struct",
         [](auto& v) { element(v, A, 1).setField("epsr", MatValue::structure({})); },
         "Field epsr of cell element 1 of objectMap3D holds a struct, not real numbers. "
         "Exiting...\n"},
        {"PML without Kz",
         [](auto& v) {
             // The arguments stand for Sx, Sy, Sz, Kx, Ky, Kz and epsr in that order, as the PML
             // cases below show. The cell is made whole first and then loses one field, so the
             // other six are there and the message can name nothing else.
             setElement(v, 4, pmlCell(1, 1, 1, 1, 1, 1, 1));
             element(v, A, 4).eraseField("Kz");
         },
         "Cell element 4 of objectMap3D has no field Kz. Exiting...\n"},
        {"PML without epsr",
         [](auto& v) {
             setElement(v, 4, pmlCell(1, 1, 1, 1, 1, 1, 1));
             element(v, A, 4).eraseField("epsr");
         },
         "Cell element 4 of objectMap3D has no field epsr. Exiting...\n"},
        {"Lorentz without damping",
         [](auto& v) {
             // The arguments are numPoles and then the arrays plasmon, oscillator and damping.
             // With numPoles = 1 the cell needs a damping value, so the missing field cannot be
             // passed over.
             setElement(v, 6, lorentzCell(1, {1e15}, {1e15}, {1e13}));
             element(v, A, 6).eraseField("damping");
         },
         "Cell element 6 of objectMap3D has no field damping. Exiting...\n"},
        {"Lorentz without numPoles",
         [](auto& v) {
             // With no poles and empty arrays there is nothing else to find fault with; a missing
             // count is an error of its own and is not taken as 0.
             setElement(v, 6, lorentzCell(0, {}, {}, {}));
             element(v, A, 6).eraseField("numPoles");
         },
         "Cell element 6 of objectMap3D has no field numPoles. Exiting...\n"},

        // Pole counts and pole arrays.
        {"negative pole count",
         [](auto& v) { setElement(v, 0, lorentzCell(-1, {1e15}, {1e15}, {1e13})); },
         "Field numPoles of cell element 0 of objectMap3D is -1; it must be a count of 0 or more. "
         "Exiting...\n"},
        {"pole count not a number",
         [](auto& v) { setElement(v, 0, lorentzCell(kNaN, {1e15}, {1e15}, {1e13})); },
         "Field numPoles of cell element 0 of objectMap3D is nan; it must be a count of 0 or more. "
         "Exiting...\n"},
        {"plasmon shorter than numPoles",
         [](auto& v) {
             // One plasmon value for two poles: reading a second would run past the array. The
             // other two arrays have the full two values, so plasmon is the one named.
             setElement(v, 0, lorentzCell(2, {1e15}, {1e15, 2e15}, {1e13, 1e13}));
         },
         "Field plasmon of cell element 0 of objectMap3D has 1 values, fewer than numPoles = 2. "
         "Exiting...\n"},
        {"damping shorter than numPoles",
         [](auto& v) {
             // The damping array is present but empty, and the message counts 0 values against
             // numPoles = 3. It is a case of its own beside the missing field above, with another
             // message.
             setElement(v, 0, lorentzCell(3, {1, 2, 3}, {1, 2, 3}, {}));
         },
         "Field damping of cell element 0 of objectMap3D has 0 values, fewer than numPoles = 3. "
         "Exiting...\n"},

        // Coefficients that would come out infinite or not a number.
        {"epsr zero", [](auto& v) { element(v, A, 3).setField("epsr", MatValue::scalar(0)); },
         "Field epsr of cell element 3 of objectMap3D is 0; it must be finite and nonzero. "
         "Exiting...\n"},
        {"epsr infinite",
         [](auto& v) { element(v, A, 3).setField("epsr", MatValue::scalar(kInf)); },
         "Field epsr of cell element 3 of objectMap3D is inf; it must be finite and nonzero. "
         "Exiting...\n"},
        {"epsr not a number",
         [](auto& v) { element(v, A, 3).setField("epsr", MatValue::scalar(kNaN)); },
         "Field epsr of cell element 3 of objectMap3D is nan; it must be finite and nonzero. "
         "Exiting...\n"},
        {"PML epsr zero", [](auto& v) { setElement(v, 2, pmlCell(1, 1, 1, 1, 1, 1, 0)); },
         "Field epsr of cell element 2 of objectMap3D is 0; it must be finite and nonzero. "
         "Exiting...\n"},
        {"PML with Ky = 0 and Sy = 0",
         [](auto& v) { setElement(v, 2, pmlCell(1, 0, 1, 1, 0, 1, 1)); },
         "Cell element 2 of objectMap3D has Ky = 0 and Sy = 0; a PMLCell needs one of them "
         "nonzero. "
         "Exiting...\n"},
        {"PML conductivity infinite",
         [](auto& v) { setElement(v, 2, pmlCell(1, kInf, 1, 1, 1, 1, 1)); },
         "Field Sy of cell element 2 of objectMap3D is inf; it must be finite. Exiting...\n"},
        {"PML factor not a number",
         [](auto& v) { setElement(v, 2, pmlCell(1, 1, 1, 1, 1, kNaN, 1)); },
         "Field Kz of cell element 2 of objectMap3D is nan; it must be finite. Exiting...\n"},
        {"pole damping not a number",
         [](auto& v) {
             // Poles count from 0 in the message: the NaN is the second of two damping values,
             // hence pole 1. The first value is sound, so a check that stopped after pole 0 would
             // miss it.
             setElement(v, 5, lorentzCell(2, {1, 2}, {1, 2}, {1, kNaN}));
         },
         "Field damping of cell element 5 of objectMap3D is nan at pole 1; it must be finite. "
         "Exiting...\n"},
        {"pole plasma frequency infinite",
         [](auto& v) { setElement(v, 5, lorentzCell(1, {kInf}, {1}, {1})); },
         "Field plasmon of cell element 5 of objectMap3D is inf at pole 0; it must be finite. "
         "Exiting...\n"},

        // The compact form of a map: its index and its list of materials.
        {"compact index 0",
         [](auto& v) {
             // The 0 is value 5, and 5 = 1 + 2 * 0 + 4 * 1 gives cell (1, 0, 1). Zero is what a
             // list counted from 0 would use for its first material, and it is refused because
             // positions start at 1. The expected text also shows that the map's size is echoed
             // before the index values are checked.
             compactAntenna(v, {1, 2, 1, 2, 1, 0, 1, 1});
         },
         "objectMap3D is of size 2 2 2  = 8\nVariable objectMap3D_index holds 0 at cell (1, 0, 1)" +
             std::string(kIndexRule)},
        {"compact index past the materials",
         [](auto& v) {
             // The 3 is one past the two materials and is value 2 of the index, so cell (0, 1, 0).
             compactAntenna(v, {1, 2, 3, 2, 1, 1, 1, 1}, NumClass::UInt16);
         },
         "Variable objectMap3D_index holds 3 at cell (0, 1, 0)" + std::string(kIndexRule)},
        {"compact index not whole",
         [](auto& v) {
             // Cut down to a whole number, 2.5 would become 2, a valid position, so the check must
             // look at the value as stored. It sits in the last cell, which also shows that the
             // check reaches the end of the index.
             compactAntenna(v, {1, 2, 1, 2, 1, 1, 1, 2.5}, NumClass::Double);
         },
         "Variable objectMap3D_index holds 2.5 at cell (1, 1, 1)" + std::string(kIndexRule)},
        {"compact index not a number",
         [](auto& v) {
             // The NaN is value 3, so cell (1, 1, 0). Turning a NaN into an integer is undefined
             // in C++, so it has to be refused before any conversion.
             compactAntenna(v, {1, 2, 1, kNaN, 1, 1, 1, 1}, NumClass::Double);
         },
         "Variable objectMap3D_index holds nan at cell (1, 1, 0)" + std::string(kIndexRule)},
        {"compact index infinite",
         [](auto& v) {
             // Single precision keeps infinity as it is, so the message can still show inf. The
             // fault lies in the very first cell.
             compactAntenna(v, {kInf, 2, 1, 1, 1, 1, 1, 1}, NumClass::Single);
         },
         "Variable objectMap3D_index holds inf at cell (0, 0, 0)" + std::string(kIndexRule)},
        {"compact index negative",
         [](auto& v) {
             // The -1 is value 6, so cell (0, 1, 1). The class is signed on purpose: in an
             // unsigned one the number could not be kept, and the message would show something
             // else.
             compactAntenna(v, {1, 1, 1, 1, 1, 1, -1, 1}, NumClass::Int8);
         },
         "Variable objectMap3D_index holds -1 at cell (0, 1, 1)" + std::string(kIndexRule)},
        {"two-dimensional compact index",
         [](auto& v) {
             // The eight values are sound positions and 2 x 4 matches their number; the missing
             // third dimension is the one fault. The message names the index variable and not the
             // map.
             compactAntenna(v, {1, 2, 1, 2, 1, 2, 1, 2}, NumClass::UInt8, {2, 4});
         },
         "Number of dimensions for objectMap3D_index is 2. It should have been 3. Exiting...\n"},
        {"four-dimensional compact index",
         [](auto& v) {
             compactAntenna(v, {1, 2, 1, 2, 1, 2, 1, 2}, NumClass::UInt8, {2, 2, 1, 2});
         },
         "Number of dimensions for objectMap3D_index is 4. It should have been 3. Exiting...\n"},
        {"compact index a cell array",
         [=](auto& v) {
             // Called for its effect alone: it installs the sound compact map, whose index is then
             // replaced.
             materials(v);
             setVariable(v, "objectMap3D_index",
                         MatValue::cell({2, 2, 2}, std::vector<MatValue>(8, MatValue::scalar(1))));
         },
         "Variable objectMap3D_index holds a cell array, not real numbers. Exiting...\n"},
        {"compact index missing",
         [](auto& v) {
             // The materials without an index: having lost the plain map too, the file must still
             // be read as a compact one, since the message asks for the index and not for
             // objectMap3D.
             materials(v);
             eraseVariable(v, "objectMap3D_index");
         },
         "Variable objectMap3D_index not found in the file. Exiting...\n"},
        {"compact materials missing",
         [](auto& v) {
             // The size line comes out first because the extents come from the index; the list of
             // materials is looked up after it.
             materials(v);
             eraseVariable(v, "objectMap3D_materials");
         },
         "objectMap3D is of size 2 2 2  = 8\n"
         "Variable objectMap3D_materials not found in the file. Exiting...\n"},
        {"compact materials a numeric array",
         [](auto& v) {
             // Assigning through the returned reference replaces the list itself and leaves the
             // index, which was made by the same call, in place.
             materials(v) = MatValue::matrix({2, 1}, {1, 2});
         },
         "Variable objectMap3D_materials holds real numbers, not a cell array. Exiting...\n"},
        {"compact materials empty",
         [](auto& v) {
             // A list of class cell with no elements: no index value could be a valid position in
             // it, so the list is refused by itself instead of through the index rule.
             materials(v) = MatValue::cell({0, 1}, {});
         },
         "Variable objectMap3D_materials is empty. Exiting...\n"},
        {"compact material holding a number",
         [](auto& v) { materials(v).elements.at(1) = MatValue::scalar(7); },
         "Material 2 of objectMap3D_materials is not a struct. Something's wrong. Exiting...\n"},
        {"compact material without type",
         [](auto& v) { materials(v).elements.at(1).eraseField("type"); },
         "Material 2 of objectMap3D_materials has no field type. Exiting...\n"},
        {"compact material of an unknown type",
         [](auto& v) { materials(v).elements.at(0).setField("type", MatValue::str("PECBrick")); },
         "PECBrick not implemented. Exiting...\n"},
        {"compact material with epsr zero",
         [](auto& v) { materials(v).elements.at(0).setField("epsr", MatValue::scalar(0)); },
         "Field epsr of material 1 of objectMap3D_materials is 0; it must be finite and nonzero. "
         "Exiting...\n"},
        {"compact PML material with Kx = 0 and Sx = 0",
         [](auto& v) { materials(v).elements.at(1) = pmlCell(0, 1, 1, 0, 1, 1, 1).value(); },
         "Material 2 of objectMap3D_materials has Kx = 0 and Sx = 0; a PMLCell needs one of them "
         "nonzero. Exiting...\n"},
        {"compact Lorentz material short of poles",
         [](auto& v) {
             // Element 1 of the vector is material 2 in the message. Two poles with one oscillator
             // value follow the same rule as in the plain map, with the place given as a material
             // in place of a cell element.
             materials(v).elements.at(1) = lorentzCell(2, {1, 2}, {1}, {1, 2}).value();
         },
         "Field oscillator of material 2 of objectMap3D_materials has 1 values, fewer than "
         "numPoles = 2. Exiting...\n"},
        {"compact wire index 0",
         [](auto& v) {
             // The wire map loses its plain form here too, just as compactAntenna does for the
             // antenna map.
             eraseVariable(v, "objectMap2DWire");
             setVariable(v, "objectMap2DWire_materials",
                         MatValue::cell({1, 1}, {dielectricCell(1.0).value()}));
             std::vector<double> index(24, 1.0);
             // Value 23 is the last of the 4 x 1 x 6 index: 23 = 3 + 4 * 5, so cell (3, 0, 5).
             // With unequal extents the coordinates come out right only if the reader divides by
             // the proper ones, which the 2 x 2 x 2 map could not show.
             index[23] = 0;
             setVariable(v, "objectMap2DWire_index",
                         MatValue::matrix({4, 1, 6}, index, NumClass::UInt32));
         },
         "objectMap2DWire is of size 4 1 6  = 24\nVariable objectMap2DWire_index holds 0 at cell "
         "(3, 0, 5); it must be a whole number from 1 to 1, a position in "
         "objectMap2DWire_materials. Exiting...\n",
         WorldClass::World2D, "objectMap2DWire", "wire.out"},

        // Probes outside the grid.
        {"probe x index past the grid",
         [](auto& v) {
             // Columns count from 0, so the second probe is column 1. Its x index 2 equals the
             // extent, the first value outside a grid of 0 to 1; the first probe is sound and must
             // not be blamed.
             setVariable(v, "objectMap3D_outputIndices", probeMatrix({{0, 0, 0}, {2, 0, 0}}));
         },
         "Column 1 of objectMap3D_outputIndices has x index 2, outside the grid's 0 to 1. "
         "Exiting...\n"},
        {"probe y index negative",
         [](auto& v) {
             // The bad index is negative and is shown with its sign, so it must be tested before
             // it is turned into an unsigned type or a cell position.
             setVariable(v, "objectMap3D_outputIndices", probeMatrix({{0, -1, 0}}));
         },
         "Column 0 of objectMap3D_outputIndices has y index -1, outside the grid's 0 to 1. "
         "Exiting...\n"},
        {"probe z index not a number",
         [](auto& v) {
             // Both comparisons with the limits 0 and 1 are false for NaN, so a test for "below 0
             // or above 1" would accept it.
             setVariable(v, "objectMap3D_outputIndices", probeMatrix({{0, 0, kNaN}}));
         },
         "Column 0 of objectMap3D_outputIndices has z index nan, outside the grid's 0 to 1. "
         "Exiting...\n"},

        // The output file and the 2-D source row.
        {"output file in a missing folder", [](auto&) {},
         "Number of PMLs in x-y-z: 0 0 0\n"
         "Cannot create output file no/such/antenna.out: No such file or directory. Exiting...\n",
         WorldClass::World3D, "objectMap3D", "no/such/antenna.out"},
        {"2-D world too thin for its source row",
         [](auto& v) {
             // A 3 x 1 x 3 world in which the cells z = 0 and z = 1 of the column x = 1 become
             // PML, which gives the nPMLz=2 of the message against NZ=3. TE is echoed before the
             // refusal.
             FixtureMap map = FixtureMap::uniform(3, 1, 3, dielectricCell(1.0));
             map.at(1, 0, 0) = pmlCell(1, 1, 1, 1, 1, 1, 1);
             map.at(1, 0, 1) = pmlCell(1, 1, 1, 1, 1, 1, 1);
             setVariable(v, "objectMap2DWire", map.value());
         },
         "TE = 1 \nVariable objectMap2DWire in file case.mat has NZ=3 and nPMLz=2, leaving no row "
         "for the source. Exiting...\n",
         WorldClass::World2D, "objectMap2DWire", "wire.out"},
    };
}

// The fixture holds no state; it exists to carry the file format as a parameter, so each TEST_P
// below runs once per format and the same messages are demanded of different readers.
class ReadErrors : public ::testing::TestWithParam<MatFormat> {};

INSTANTIATE_TEST_SUITE_P(Formats, ReadErrors,
                         ::testing::Values(MatFormat::V5, MatFormat::V7Compressed, MatFormat::V73),
                         [](const auto& info) {
                             // The name becomes part of the test's name, where GoogleTest allows
                             // letters, digits and underscores, hence v73 without a dot. A format
                             // added to the list above needs an arm here as well, or it would
                             // share the name v73 and clash.
                             return std::string(info.param == MatFormat::V5             ? "v5"
                                                : info.param == MatFormat::V7Compressed ? "v7"
                                                                                        : "v73");
                         });

// Each case gets its own folder and a fresh sound file, so no change or output carries over to the
// next. The world is built in a child process because the failure ends the process that meets it,
// and this way the test sees its status and log.
TEST_P(ReadErrors, EachEndsWithItsMessageAndStatusOne) {
    for (const ErrorCase& k : errorCases()) {
        SCOPED_TRACE(k.name);
        if (!k.compressedToo && GetParam() == MatFormat::V7Compressed) continue;
        TempDir dir;
        MatVariables vars = soundFile();
        k.change(vars);
        writeMatFile(dir.file("case.mat"), vars, GetParam());
        const Captured run = buildWorldInChild(dir.path(), k.worldClass, "case.mat", k.map, k.out);
        EXPECT_EQ(run.exitCode, 1);
        // For v5 a case may have its own text, since the file itself can come out different; when
        // that text is empty, the common one holds for v5 as well.
        const std::string& expected =
            GetParam() == MatFormat::V5 && !k.expectedV5.empty() ? k.expectedV5 : k.expected;
        EXPECT_TRUE(run.out.ends_with(expected)) << run.out;
        // The whole program on the same file, and its check: the same log and status, and the
        // check creates nothing.
        expectCheckAgreesWithRun(dir.file("case.mat"));
    }
}

// A message that says neither where in the world the fault lies nor how to mend it is followed by
// one line on standard error that does; standard output carries the message as before. The world
// read alone, the whole program and its check give the same line.
TEST_P(ReadErrors, AMessageThatNamesNoPlaceIsFollowedByAHintOnStandardError) {
    // Like ErrorCase but without a choice of world: the cases here concern the antenna world or
    // the source. The hint is compared whole, not by its end, so it must be given from "Hint:" on
    // and without the newline.
    struct HintCase {
        const char* name;
        std::function<void(MatVariables&)> change;
        std::string expected;  // the end of standard output
        std::string hint;      // the last line of standard error
    };
    const std::string types = "DielectricECell, PMLCell or LorentzCell";
    // The lengths leave out N = 1, which is why the 1 x 1 source below is refused while an empty
    // source is allowed by the rule.
    const std::string sourceRule =
        "; it must be a row or a column (1 x N or N x 1) of N = 0 or at least 2 samples, one a "
        "time step.";
    // The hints turn an element number of the 2 x 2 x 2 map into a cell by j = x + 2y + 4z.
    // Element 5 = 1 + 0 + 4 is cell (1, 0, 1), and element 3 = 1 + 2 is cell (1, 1, 0). A fault in
    // a material has no single cell, so its hint names the index value instead.
    const HintCase cases[] = {
        {"1 by 1 source", [](auto& v) { setVariable(v, "source", MatValue::scalar(1)); },
         "Dimension mismatch for source. Exiting... \n",
         "Hint: variable source, which every world reads, is 1 x 1" + sourceRule},
        {"three-dimensional source",
         [](auto& v) {
             setVariable(v, "source", MatValue::matrix({1, 3, 2}, {1, 2, 3, 4, 5, 6}));
         },
         "Dimension mismatch for source. Exiting... \n",
         "Hint: variable source, which every world reads, is 1 x 3 x 2" + sourceRule},
        {"two-dimensional map",
         [](auto& v) {
             setVariable(
                 v, A, MatValue::cell({2, 2}, std::vector<MatValue>(4, dielectricCell(1).value())));
         },
         "Number of dimensions for objectMap3D is 2. It should have been 3. Exiting...",
         "Hint: objectMap3D must be an NX x NY x NZ array, the world's cells along x, y and z; "
         "MATLAB and Octave store an array whose last extent is 1 with 2 dimensions, so give the "
         "world at least 2 cells along z."},
        {"misspelt type",
         [](auto& v) { element(v, A, 5).setField("type", MatValue::str("DielectricCell")); },
         "DielectricCell not implemented. Exiting...\n",
         "Hint: antenna world: cell element 5 of objectMap3D is cell (1, 0, 1); its type "
         "\"DielectricCell\" names no class; the types are " +
             types + ", spelt exactly so, case included."},
        {"element holding a number", [](auto& v) { element(v, A, 3) = MatValue::scalar(7); },
         "Cell element 3 is not a struct. Something's wrong. Exiting...\n",
         "Hint: antenna world: cell element 3 of objectMap3D is cell (1, 1, 0); make it a struct "
         "whose field type names its class (" +
             types + ") and that holds the fields its class reads."},
        {"element without type", [](auto& v) { element(v, A, 2).eraseField("type"); },
         "Cell element 2 of objectMap3D has no field type. Exiting...\n",
         "Hint: antenna world: cell element 2 of objectMap3D is cell (0, 1, 0); its field type "
         "must be text naming its class: " +
             types + "."},
        {"misspelt field of a PML cell",
         [](auto& v) {
             // Ky is taken out and ky put in, so the struct still has seven fields; field names
             // are matched with their case, and the hint lists the right spellings.
             FixtureCell pml = pmlCell(1, 1, 1, 1, 1, 1, 1);
             element(v, A, 6) = pml.value();
             element(v, A, 6).eraseField("Ky");
             element(v, A, 6).setField("ky", MatValue::scalar(1));
         },
         "Cell element 6 of objectMap3D has no field Ky. Exiting...\n",
         "Hint: antenna world: cell element 6 of objectMap3D is cell (0, 1, 1); a PMLCell reads "
         "the fields Sx, Sy, Sz, Kx, Ky, Kz and epsr, each a real number."},
        {"epsr zero", [](auto& v) { element(v, A, 7).setField("epsr", MatValue::scalar(0)); },
         "Field epsr of cell element 7 of objectMap3D is 0; it must be finite and nonzero. "
         "Exiting...\n",
         "Hint: antenna world: cell element 7 of objectMap3D is cell (1, 1, 1)."},
        {"compact material of a misspelt type",
         [](auto& v) { materials(v).elements.at(1).setField("type", MatValue::str("LorenzCell")); },
         "LorenzCell not implemented. Exiting...\n",
         "Hint: antenna world: material 2 of objectMap3D_materials, the material of every cell "
         "where objectMap3D_index is 2; its type \"LorenzCell\" names no class; the types are " +
             types + ", spelt exactly so, case included."},
    };
    for (const HintCase& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        MatVariables vars = soundFile();
        k.change(vars);
        writeMatFile(dir.file("case.mat"), vars, GetParam());
        // First the antenna world by itself, then further down the whole program and its check,
        // which must end with the same hint.
        const Captured world =
            buildWorldInChild(dir.path(), WorldClass::World3D, "case.mat", A, "antenna.out");
        EXPECT_EQ(world.exitCode, 1);
        EXPECT_TRUE(world.out.ends_with(k.expected)) << world.out;
        EXPECT_EQ(lastLine(world.err), k.hint) << world.err;
        // Filled by expectCheckAgreesWithRun through the pointer, while its return value is the
        // run of the program; so both error streams can be tested after one call.
        Captured check;
        const Captured run = expectCheckAgreesWithRun(dir.file("case.mat"), {}, {}, &check);
        EXPECT_TRUE(run.out.ends_with(k.expected)) << run.out;
        EXPECT_TRUE(run.err.ends_with(k.hint + "\n")) << run.err;
        EXPECT_TRUE(check.err.ends_with(k.hint + "\n")) << check.err;
    }
}

// Grid steps and source samples that can only give fields that stay zero or turn NaN: the first
// world read (the layer) refuses them right after echoing them, so no world is built and no file
// is made; the check says the same.
TEST_P(ReadErrors, StepsAndSamplesThatCannotGiveFieldsEndTheRunAtTheFirstWorld) {
    // The texts below make up the whole log of a run and are compared for equality, so the spaces
    // before the newlines count.
    const std::string start = "Reading file case.mat...\n\n";
    const auto steps = [](const std::string& x, const std::string& y, const std::string& z,
                          const std::string& t) {
        // The values are passed as text, just as the program prints them, so 1e-3 must be written
        // as 0.001 and a zero step as 0. The four steps are echoed together, before any of them is
        // judged.
        return "delX = " + x + " \ndelY = " + y + " \ndelZ = " + z + " \ndelT = " + t + " \n";
    };
    const std::string sound = steps("0.001", "0.001", "0.001", "1e-12");
    const auto stepRule = [](const char* name, const char* value) {
        return std::string("Variable ") + name + " is " + value +
               "; it must be a finite number above zero. Exiting...\n";
    };
    // Samples count from 1 here, as in MATLAB's source(n), unlike cell elements, poles and probe
    // columns, which count from 0.
    const auto sampleRule = [](const char* value, int n) {
        const std::string at = std::to_string(n);
        return std::string("Variable source holds ") + value + " at sample " + at +
               " (counted from 1: source(" + at + ")); every sample must be finite. Exiting...\n";
    };
    // Gives back a change that holds copies of the name and the value, as it is called in the loop
    // long after setStep has returned.
    const auto setStep = [](const char* name, double value) {
        return [=](MatVariables& v) { setVariable(v, name, MatValue::scalar(value)); };
    };
    struct Case {
        const char* name;
        std::function<void(MatVariables&)> change;
        std::string expected;  // the whole standard output
    };
    const Case cases[] = {
        {"delX negative", setStep("delX", -1e-3),
         start + steps("-0.001", "0.001", "0.001", "1e-12") + stepRule("delX", "-0.001")},
        {"delY zero", setStep("delY", 0.0),
         start + steps("0.001", "0", "0.001", "1e-12") + stepRule("delY", "0")},
        {"delZ infinite", setStep("delZ", kInf),
         start + steps("0.001", "0.001", "inf", "1e-12") + stepRule("delZ", "inf")},
        {"delX not a number", setStep("delX", kNaN),
         start + steps("nan", "0.001", "0.001", "1e-12") + stepRule("delX", "nan")},
        {"delT zero", setStep("delT", 0.0),
         start + steps("0.001", "0.001", "0.001", "0") + stepRule("delT", "0")},
        {"delT negative", setStep("delT", -1e-12),
         start + steps("0.001", "0.001", "0.001", "-1e-12") + stepRule("delT", "-1e-12")},
        {"delT minus infinity", setStep("delT", -kInf),
         start + steps("0.001", "0.001", "0.001", "-inf") + stepRule("delT", "-inf")},
        {"two bad steps: the first is named",
         [](MatVariables& v) {
             // Both steps are bad and the message is about delY alone: the first bad step in the
             // order of the echo ends the run, though the echo already shows the zero delT.
             setVariable(v, "delY", MatValue::scalar(-2.0));
             setVariable(v, "delT", MatValue::scalar(0.0));
         },
         start + steps("0.001", "-2", "0.001", "0") + stepRule("delY", "-2")},
        {"the last sample not a number",
         [](MatVariables& v) {
             // The samples before it are sound, so the check has to go through to the last one;
             // the steps and the length are echoed first.
             setVariable(v, "source", MatValue::row({0.0, 1.0, kNaN}));
         },
         start + sound + "Source is of length 3 \n" + sampleRule("nan", 3)},
        {"a column whose first sample is minus infinity, then NaN",
         [](MatVariables& v) {
             // Two bad samples, -inf at 1 and NaN at 3: the first is named. Being 4 x 1, the
             // source also shows that a column is checked like a row.
             setVariable(v, "source", MatValue::matrix({4, 1}, {-kInf, 1.0, kNaN, 0.0}));
         },
         start + sound + "Source is of length 4 \n" + sampleRule("-inf", 1)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        MatVariables vars = soundFile();
        k.change(vars);
        writeMatFile(dir.file("case.mat"), vars, GetParam());
        // This runs the program itself and not one world in a child, because the point is what
        // happens at the first world it reads, and which files it leaves behind.
        const Captured run = runProgram({TAVREL_BINARY, "case.mat"}, dir.path());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, k.expected);
        // The folder holding nothing but the input proves that no output file was created. It is
        // listed before the check runs, so the listing speaks for the program's run alone.
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"case.mat"});
        expectCheckAgreesWithRun(dir.file("case.mat"));
    }
}

// Strings, class objects and function handles, which MATLAB writes and libmatio does not, put
// into a v5 or compressed v7 file byte by byte.
class ObjectClasses : public ::testing::TestWithParam<MatFormat> {
protected:
    // Writes the sound file in the format under test and gives back its bytes. Binary mode keeps
    // them unchanged on platforms that translate line ends, which would shift the offsets the byte
    // edits rely on.
    std::string soundBytes() {
        writeMatFile(dir_.file("sound.mat"), soundFile(), GetParam());
        std::ifstream in(dir_.file("sound.mat"), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The stream is a temporary, closed at the end of its statement, so the bytes are on disk
    // before the child opens the file. Each call overwrites case.mat, and the name stays the same
    // so that logs of different builds can be compared.
    Captured build(const std::string& bytes) {
        std::ofstream(dir_.file("case.mat"), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return buildWorldInChild(dir_.path(), WorldClass::World3D, "case.mat", A, "antenna.out");
    }
    bool compressed() const { return GetParam() == MatFormat::V7Compressed; }
    // One folder per test, as GoogleTest makes a new fixture object for each; the cases within a
    // test share it.
    TempDir dir_;
};

// Version 7.3 is left out because those files are HDF5, to which edits of the v5 element layout do
// not apply.
INSTANTIATE_TEST_SUITE_P(Formats, ObjectClasses,
                         ::testing::Values(MatFormat::V5, MatFormat::V7Compressed),
                         [](const auto& info) {
                             return std::string(info.param == MatFormat::V5 ? "v5" : "v7");
                         });

// Both refusals are the middle of a sentence: "holds" comes before them and the class that was
// wanted comes after.
const std::string kStringRefusal = "a string object (store text as char)";
const std::string kObjectRefusal = "an object of an unsupported class";

TEST_P(ObjectClasses, ANeededVariableOfSuchAClassIsRefused) {
    const std::string sound = soundBytes();
    // The file with variable name stored as matrix.
    auto replaced = [&](const char* name, const std::string& matrix) {
        // The edit works on a copy, so each case starts from the same sound bytes and differs from
        // them in one variable.
        return withMatrix(sound, elementNamed(sound, name), matrix);
    };
    // The file with a field of a map element stored as a string object ("..." in MATLAB).
    auto withStringField = [&](std::size_t j, const char* field) {
        // Works from the inside out: take the map's matrix, swap the field of element j in it,
        // then put the matrix back in the map's place in the file.
        const V5Element map = elementNamed(sound, A);
        return withMatrix(sound, map,
                          withCellField(matrixOf(sound, map), j, field, stringVariable("")));
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"delX a string", replaced("delX", stringVariable("delX")),
         "Variable delX holds " + kStringRefusal + ", not real numbers."},
        {"source an object", replaced("source", objectVariable("source", "waveform")),
         "Variable source holds " + kObjectRefusal + ", not real numbers."},
        {"delT a function handle", replaced("delT", functionHandleVariable("delT")),
         "Variable delT holds " + kObjectRefusal + ", not real numbers."},
        {"probe list a string",
         replaced("objectMap3D_outputIndices", stringVariable("objectMap3D_outputIndices")),
         "Variable objectMap3D_outputIndices holds " + kStringRefusal + ", not real numbers."},
        {"type a string", withStringField(0, "type"),
         "Field type of cell element 0 of objectMap3D holds " + kStringRefusal + ", not text."},
        {"epsr a string", withStringField(5, "epsr"),
         "Field epsr of cell element 5 of objectMap3D holds " + kStringRefusal +
             ", not real numbers."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Captured run = build(k.bytes);
        EXPECT_EQ(run.exitCode, 1);
        // The common ending is added here, so the expected texts in the table stop at the full
        // stop of the sentence.
        EXPECT_TRUE(run.out.ends_with(k.expected + " Exiting...\n")) << run.out;
    }
}

TEST_P(ObjectClasses, AVariableOfSuchAClassThatNoWorldReadsIsSkipped) {
    const std::string sound = soundBytes();
    // The log of the untouched file is the yardstick: an extra variable must change neither the
    // status nor a single character of the output.
    const Captured reference = build(sound);
    // An assertion and not an expectation, since comparing with a failed reference would tell
    // nothing.
    ASSERT_EQ(reference.exitCode, 0) << reference.out;
    const std::vector<V5Element> elements = topLevelElements(sound);
    const std::size_t count = elements.size();
    // Found by comparing byte offsets, so the test does not depend on the order in which the
    // writer puts the variables. If the map were not there, at() would throw at the end of the
    // list.
    std::size_t map = 0;  // the index of the antenna's map
    while (elements.at(map).offset != elementNamed(sound, A).offset) ++map;
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::string>> inserted;  // (index, matrix), in order
    };
    // An insertion at an index goes in front of the element now there. Three insertions at map
    // therefore end up in reverse order, the function handle first, still just before the map. At
    // the end of the file each insertion makes the list one longer, hence count, count + 1 and
    // count + 2.
    const Case cases[] = {
        {"string first", {{0, stringVariable("note")}}},
        {"object first", {{0, objectVariable("settings", "caseSettings")}}},
        {"function handle first", {{0, functionHandleVariable("shape")}}},
        {"one of each just before the map",
         {{map, stringVariable("note")},
          {map, objectVariable("settings", "caseSettings")},
          {map, functionHandleVariable("shape")}}},
        {"one of each last",
         {{count, stringVariable("note")},
          {count + 1, objectVariable("settings", "caseSettings")},
          {count + 2, functionHandleVariable("shape")}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string bytes = sound;
        // The insertions build on one another, so the later indices refer to the file as already
        // lengthened by the earlier ones.
        for (const auto& [index, matrix] : k.inserted)
            bytes = withInserted(bytes, index, matrix, compressed());
        const Captured run = build(bytes);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(run.out, reference.out);
    }
}

// A plain TEST, as no MAT format takes part. It does not clash with the fixture of the same name,
// because the parameterized tests are registered under the prefix Formats/.
TEST(ReadErrors, AFileThatCannotBeReadIsNamed) {
    TempDir dir;
    {
        const Captured run = buildWorldInChild(dir.path(), WorldClass::World3D, "absent.mat",
                                               "objectMap3D", "antenna.out");
        EXPECT_EQ(run.exitCode, 1);
        // The whole log is compared: a file that is not there ends the run with the opening error,
        // with no variable echoed and without the usual "Exiting...".
        EXPECT_EQ(run.out, "Reading file absent.mat...\n\nError opening file absent.mat\n");
    }
    {
        std::FILE* f = std::fopen(dir.file("octave.mat").c_str(), "w");
        // Two lines of the header that Octave puts at the top of its text format are enough for
        // the file to be recognised, so the user is told how to save it instead of getting a
        // message about damage.
        std::fputs("# Created by Octave 7.3.0, Mon Jan 01 00:00:00 2024 UTC <u@h>\n# name: delX\n",
                   f);
        std::fclose(f);
        const Captured run = buildWorldInChild(dir.path(), WorldClass::World3D, "octave.mat",
                                               "objectMap3D", "antenna.out");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out,
                  "Reading file octave.mat...\n\n"
                  "File octave.mat is an Octave text file, not a MAT-file; save it with -v7. "
                  "Exiting...\n");
        expectCheckAgreesWithRun(dir.file("octave.mat"));
    }
}

}  // namespace
