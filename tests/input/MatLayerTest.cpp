// The MAT-file layer (input/MatFile.hpp) on libmatio's files of every format: values, kinds, text.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "input/MatFile.hpp"
#include "support/MatFixture.hpp"
#include "support/RunCaptured.hpp"

namespace {

using testing_support::MatFormat;
using testing_support::MatValue;
using testing_support::MatVariables;
using testing_support::TempDir;
using testing_support::writeMatFile;
using NumClass = MatValue::NumClass;

// These strings become part of the test names, where GoogleTest takes only letters, digits and
// underscores.
const char* formatName(MatFormat f) {
    return f == MatFormat::V5 ? "v5" : f == MatFormat::V7Compressed ? "v7" : "v73";
}

// Writes the variables in the given format and opens the file with the layer.
class Written {
public:
    // path_ is built from dir_, so dir_ has to be declared before it. ASSERT macros cannot be used
    // in a constructor; a failed open is therefore recorded by EXPECT and the test goes on.
    Written(const MatVariables& vars, MatFormat format) : path_(dir_.file("layer.mat")) {
        writeMatFile(path_, vars, format);
        EXPECT_EQ(MatFile::open(path_.c_str(), file_), MatFile::OpenStatus::opened);
    }
    MatFile& file() { return *file_; }

private:
    // Members are destroyed in reverse order, so file_ goes before the directory that holds its
    // file.
    TempDir dir_;
    std::string path_;
    std::unique_ptr<MatFile> file_;
};

// Asks for the element count first to size the buffer, then copies that many values. The view is
// used only during the call, so the caller keeps the variable it came from alive.
std::vector<double> reals(MatArrayView a) {
    std::size_t n = 0;
    EXPECT_TRUE(a.count(n));
    std::vector<double> out(n);
    a.copyReals(out.data(), n);
    return out;
}

class EveryFormat : public ::testing::TestWithParam<MatFormat> {};

// Runs each TEST_P of this suite once per format, with v5, v7 or v73 at the end of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         ::testing::Values(MatFormat::V5, MatFormat::V7Compressed, MatFormat::V73),
                         [](const auto& info) { return std::string(formatName(info.param)); });

TEST_P(EveryFormat, EveryNumericClassComesBackAsDoubles) {
    struct Case {
        NumClass cls;
        std::vector<double> values;
    };
    // The integer classes up to 32 bits are tried at both ends of their range. The 64-bit values
    // are powers of two (2^53 and 2^54), which a double holds exactly, so the comparison needs no
    // tolerance.
    const std::vector<Case> cases = {
        {NumClass::Double, {0.5, -2.25, 1e300}},
        {NumClass::Single, {0.5, -2.25, 3.0e38}},
        {NumClass::Int8, {-128, 0, 127}},
        {NumClass::UInt8, {0, 1, 255}},
        {NumClass::Int16, {-32768, 5, 32767}},
        {NumClass::UInt16, {0, 7, 65535}},
        {NumClass::Int32, {-2147483648.0, 9, 2147483647.0}},
        {NumClass::UInt32, {0, 11, 4294967295.0}},
        {NumClass::Int64, {-9007199254740992.0, 13, 9007199254740992.0}},
        {NumClass::UInt64, {0, 15, 18014398509481984.0}},
        {NumClass::Logical, {0, 1, 1}},
    };
    // One-letter variable names by position: case 0 is "a" and case 10, the logical one, is "k".
    const auto nameOf = [](std::size_t i) { return std::string(1, static_cast<char>('a' + i)); };
    MatVariables vars;
    for (std::size_t i = 0; i < cases.size(); ++i)
        vars.emplace_back(nameOf(i), MatValue::matrix({1, 3}, cases[i].values, cases[i].cls));
    Written w(vars, GetParam());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(nameOf(i));
        MatVariable v = w.file().get(nameOf(i).c_str());
        ASSERT_TRUE(v);
        EXPECT_EQ(v.array().kind(), ArrayKind::numeric);
        // 3.0e38 has no exact single-precision form, so the expected value is the nearest float
        // widened to double. 0.5 and -2.25 are exact in both precisions.
        const std::vector<double> expected =
            cases[i].cls == NumClass::Single
                ? std::vector<double>{0.5, -2.25, static_cast<double>(3.0e38f)}
                : cases[i].values;
        EXPECT_EQ(reals(v.array()), expected);
        EXPECT_EQ(v.array().firstReal(), expected[0]);
    }
}

TEST_P(EveryFormat, KindsTellWhatAVariableHolds) {
    // The 3 x 0 matrix shows that an array without elements still has a kind, here numeric.
    const MatVariables vars = {
        {"complex", MatValue::complex({1, 2}, {1, 2}, {3, 4})},
        {"sparse", MatValue::sparse({2, 2}, {1, 0, 0, 2})},
        {"text", MatValue::str("abc")},
        {"record", MatValue::structure({{"a", MatValue::scalar(1)}})},
        {"cells", MatValue::cell({1, 2}, {MatValue::scalar(1), MatValue::scalar(2)})},
        {"none", MatValue::matrix({3, 0}, {})},
    };
    Written w(vars, GetParam());
    const std::vector<std::pair<const char*, ArrayKind>> expected = {
        {"complex", ArrayKind::complex}, {"sparse", ArrayKind::sparse},
        {"text", ArrayKind::text},       {"record", ArrayKind::structure},
        {"cells", ArrayKind::cell},      {"none", ArrayKind::numeric},
    };
    for (const auto& [name, kind] : expected) {
        SCOPED_TRACE(name);
        MatVariable v = w.file().get(name);
        ASSERT_TRUE(v);
        EXPECT_EQ(v.array().kind(), kind);
    }
    MatVariable none = w.file().get("none");
    // Starts at a value that cannot be right, so a count that returned true without storing its
    // result would fail the next check.
    std::size_t n = 99;
    EXPECT_TRUE(none.array().count(n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(none.array().rank(), 2);
    // Both extents survive although the product is zero, so an empty array keeps its shape.
    EXPECT_EQ(none.array().extent(0), 3u);
    EXPECT_EQ(none.array().extent(1), 0u);
    // An unknown name gives a variable that tests false, not an error, and the file can still be
    // closed successfully afterwards.
    EXPECT_FALSE(w.file().get("absent"));
    EXPECT_TRUE(w.file().close());
}

TEST_P(EveryFormat, TextIsCutToItsFirstCharacters) {
    const std::string fifty(50, 'a');
    Written w({{"long", MatValue::str(fifty)},
               {"short", MatValue::str("PMLCell")},
               {"empty", MatValue::str("")}},
              GetParam());
    // Room for 49 characters of up to four UTF-8 bytes each, plus the terminating zero: 197 bytes.
    char buffer[4 * 49 + 1];
    // The variable returned by get is a temporary that lives until the end of the full expression,
    // so it still exists while text copies from it.
    EXPECT_EQ(w.file().get("long").array().text(buffer, 49), 49u);
    EXPECT_EQ(std::string(buffer), fifty.substr(0, 49));
    w.file().get("short").array().text(buffer, 49);
    EXPECT_EQ(std::string(buffer), "PMLCell");
    // The buffer still holds "PMLCell" from the call before, so the check below passes only if
    // empty text writes a terminator too.
    EXPECT_EQ(w.file().get("empty").array().text(buffer, 49), 0u);
    EXPECT_EQ(std::string(buffer), "");
}

// Non-ASCII text in both encodings libmatio hands back: UTF-8 bytes and UTF-16 code units
// (a surrogate pair included). A cut never splits a character.
TEST(MatLayerText, BothEncodingsDecodeToTheSameCharacters) {
    // Eight characters: 12 bytes in UTF-8, where the accented letter takes two and the emoji four,
    // and 9 code units in UTF-16, where the emoji takes two.
    const std::string utf8 = "h\xC3\xA9llo \xF0\x9F\x98\x80!";  // "héllo 😀!"
    const std::u16string utf16 = u"h\u00e9llo \U0001F600!";
    Written w({{"u8", MatValue::str(utf8)}, {"u16", MatValue::str16(utf16)}}, MatFormat::V5);
    char buffer[4 * 49 + 1];
    w.file().get("u8").array().text(buffer, 49);
    EXPECT_EQ(std::string(buffer), utf8);
    w.file().get("u16").array().text(buffer, 49);
    EXPECT_EQ(std::string(buffer), utf8);
    // The limit counts characters of the text, not bytes written: two characters give three bytes
    // here.
    w.file().get("u16").array().text(buffer, 2);
    EXPECT_EQ(std::string(buffer), "h\xC3\xA9");
    // Seven characters drop just the exclamation mark and keep the emoji's four bytes whole, 11
    // bytes in all.
    w.file().get("u8").array().text(buffer, 7);
    EXPECT_EQ(std::string(buffer), "h\xC3\xA9llo \xF0\x9F\x98\x80");
}

TEST_P(EveryFormat, CellElementsComeInColumnMajorOrder) {
    std::vector<MatValue> elements;
    // Each element's value is its own position, so the values seen below reveal the order in which
    // elements were visited.
    for (int j = 0; j < 12; ++j) elements.push_back(MatValue::scalar(j));
    Written w({{"map", MatValue::cell({2, 3, 2}, elements)}}, GetParam());
    MatVariable map = w.file().get("map");
    ASSERT_TRUE(map);
    std::vector<double> seen;
    std::vector<std::size_t> indices;
    // The number is copied out inside the callback, so no view is kept after the element has been
    // visited.
    map.forEachCellElement([&](std::size_t j, MatArrayView element) {
        indices.push_back(j);
        seen.push_back(element.firstReal());
    });
    EXPECT_EQ(seen, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(indices, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// One field name serves every element, whatever each element's own field order.
TEST_P(EveryFormat, FieldLookupFollowsEachElementsOwnFieldOrder) {
    // The two fields stand at 0 and 1, then swapped, then at 3 and 2 behind two others; the fourth
    // element has no epsr, and the fifth returns to the first order. A position remembered from
    // the element before and used unchecked would pick the wrong field.
    const std::vector<MatValue> elements = {
        MatValue::structure({{"type", MatValue::str("A")}, {"epsr", MatValue::scalar(1)}}),
        MatValue::structure({{"epsr", MatValue::scalar(2)}, {"type", MatValue::str("B")}}),
        MatValue::structure({{"x", MatValue::scalar(0)},
                             {"y", MatValue::scalar(0)},
                             {"epsr", MatValue::scalar(3)},
                             {"type", MatValue::str("C")}}),
        MatValue::structure({{"type", MatValue::str("D")}}),
        MatValue::structure({{"type", MatValue::str("E")}, {"epsr", MatValue::scalar(5)}}),
    };
    Written w({{"map", MatValue::cell({5, 1, 1}, elements)}}, GetParam());
    MatVariable map = w.file().get("map");
    // The same two name objects serve the whole traversal, so anything they might remember from
    // one element must not mislead the next lookup.
    const MatFieldName epsr("epsr"), type("type");
    std::vector<double> values;
    std::string types;
    map.forEachCellElement([&](std::size_t, MatArrayView element) {
        MatArrayView e = element.field(epsr);
        // A missing field gives a view that tests false. It is recorded as -1, which no element
        // stores, so the fourth entry proves the absence was noticed.
        values.push_back(e ? e.firstReal() : -1.0);
        char buffer[8];
        // No check is needed here, since each of the five elements has a type.
        element.field(type).text(buffer, 1);
        types += buffer;
    });
    EXPECT_EQ(values, (std::vector<double>{1, 2, 3, -1, 5}));
    EXPECT_EQ(types, "ABCDE");
}

// A struct array's fields come element by element, column-major; an element a writer left
// without a value holds an empty array there.
TEST_P(EveryFormat, StructArrayFieldsComeElementByElement) {
    std::vector<MatValue::Fields> elements;
    for (int e = 0; e < 6; ++e) {
        MatValue::Fields fields{{"name", MatValue::str(std::string(1, static_cast<char>('a' + e)))},
                                {"index", MatValue::scalar(10 * e)}};
        // Removes index, the last field in the list, from element 4 alone. In the 2 x 3 array,
        // counted down the columns, that is the first row of the third column.
        if (e == 4) fields.pop_back();
        elements.push_back(fields);
    }
    Written w({{"s", MatValue::structArray({2, 3}, elements)}}, GetParam());
    MatVariable s = w.file().get("s");
    ASSERT_TRUE(s);
    const MatArrayView array = s.array();
    ASSERT_EQ(array.kind(), ArrayKind::structure);
    std::size_t n = 0;
    ASSERT_TRUE(array.count(n));
    ASSERT_EQ(n, 6u);
    const MatFieldName name("name"), index("index");
    std::string names;
    std::vector<double> indices;
    for (std::size_t e = 0; e < n; ++e) {
        char buffer[8];
        array.field(name, e).text(buffer, 1);
        names += buffer;
        // Zero before the call, so a count that stored nothing would be taken as an empty field.
        std::size_t values = 0;
        array.field(index, e).count(values);
        // Unlike a field missing from a lone struct, this one exists in the array and is told by
        // its zero count. firstReal is not called on it, and -1 marks its place in the expected
        // list.
        indices.push_back(values == 0 ? -1.0 : array.field(index, e).firstReal());
    }
    EXPECT_EQ(names, "abcdef");
    EXPECT_EQ(indices, (std::vector<double>{0, 10, 20, 30, -1, 50}));
    // Six elements are numbered 0 to 5, so 6 is the first index out of range; it gives a view that
    // tests false, as an unknown field name does.
    EXPECT_FALSE(array.field(name, 6));
    EXPECT_FALSE(array.field(MatFieldName("missing"), 0));
}

TEST(MatLayerOpen, TellsAMissingFileFromAnOctaveTextFile) {
    TempDir dir;
    std::unique_ptr<MatFile> file;
    // The status tells why opening failed, and the pointer stays empty, here and for the text file
    // below.
    EXPECT_EQ(MatFile::open(dir.file("absent.mat").c_str(), file), MatFile::OpenStatus::cannotOpen);
    EXPECT_FALSE(file);

    const std::string text = dir.file("octave.txt");
    // The temporary stream closes at the end of the statement, so the text is on disk before open
    // reads it.
    std::ofstream(text) << "# Created by Octave 7.3.0, Mon Jan 01 00:00:00 2024 UTC <u@h>\n"
                           "# name: delX\n# type: scalar\n0.001\n";
    EXPECT_EQ(MatFile::open(text.c_str(), file), MatFile::OpenStatus::octaveText);
    EXPECT_FALSE(file);
}

}  // namespace
