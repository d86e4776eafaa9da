// The v5 encodings one at a time, written byte by byte so that every variant the format allows is
// covered, whichever writer would produce it.
#include <gtest/gtest.h>

#include <cmath>

#include "ReaderHelpers.hpp"
#include "support/V5Builder.hpp"

namespace matreader_test {
namespace {

using matreader::ArrayKind;
using matreader::MatArray;
using Status = matreader::MatFileReader::Status;
using B = V5Builder;

// Every layout a v5 element can take: byte order, small elements, compression.
struct Layout {
    bool bigEndian;
    // Data of up to 4 bytes is packed into the 8-byte tag itself instead of following it.
    bool smallElements;
    bool compressed;
};
// Five of the eight combinations, chosen so that any two settings still meet in all four ways:
// compressed data, for one, occurs in both byte orders and with and without small elements.
const Layout kLayouts[] = {{false, true, false},
                           {true, true, false},
                           {false, false, false},
                           {true, false, true},
                           {false, true, true}};

std::string layoutName(const Layout& l) {
    return std::string(l.bigEndian ? "big-endian" : "little-endian") +
           (l.smallElements ? ", small elements" : "") + (l.compressed ? ", compressed" : "");
}

// A matrix element of size 0: what MATLAB writes for [] inside cells and structs.
Bytes emptySlot(const V5Builder& b) {
    // Eight bytes in all: the type and a length of 0. No flags, dimensions or name follow, so the
    // reader has to supply the 0x0 shape itself.
    Bytes slot;
    b.put32(slot, B::miMATRIX);
    b.put32(slot, 0);
    return slot;
}

// Every TEST_P of this class runs once per entry of kLayouts. A test describes its variables once,
// and write() turns them into the layout at hand.
class EveryLayout : public ::testing::TestWithParam<Layout> {
protected:
    // Writes the variables built by make into one file and returns its path.
    template <typename Make>
    std::string write(Make make) {
        const Layout& l = GetParam();
        // make gets this builder and must build everything with it, nested elements included, or
        // parts of the file would be in another byte order.
        V5Builder b(l.bigEndian, l.smallElements);
        std::vector<Bytes> variables = make(b);
        if (l.compressed) {
            // Compression wraps each top-level variable on its own; elements nested in cells and
            // structs stay plain inside it.
            for (Bytes& v : variables) v = b.compressed(v);
        }
        const std::string path = dir_.file("case.mat");
        writeFile(path, b.file(variables));
        return path;
    }
    ScratchDir dir_;
};

// The class of an array and the type its numbers are stored in are independent. className must
// follow the class, while the values arrive as doubles from any stored type.
TEST_P(EveryLayout, NumericClassesAndStoredTypesBecomeDoubles) {
    struct Case {
        std::uint32_t arrayClass;
        std::uint32_t dataType;
        const char* className;
        std::vector<double> values;
    };
    // The values sit at the ends of the ranges where sign or width errors show, such as -32768 for
    // int16. The 64-bit ones stop at 2^53 = 9007199254740992, up to which a double holds every
    // integer exactly.
    const std::vector<Case> cases = {
        {B::mxDOUBLE, B::miDOUBLE, "double", {1.5, -2.25, 1e300, -0.0}},
        {B::mxDOUBLE, B::miUINT8, "double", {0, 255, 7}},  // MATLAB's compact storage
        {B::mxDOUBLE, B::miINT16, "double", {-32768, 32767}},
        {B::mxSINGLE, B::miSINGLE, "single", {0.5f, -3.0f}},
        {B::mxINT8, B::miINT8, "int8", {-128, 127}},
        {B::mxUINT8, B::miUINT8, "uint8", {255}},
        {B::mxINT16, B::miINT16, "int16", {-300}},
        {B::mxUINT16, B::miUINT16, "uint16", {65535, 1}},
        {B::mxINT32, B::miINT32, "int32", {-2147483648.0, 5}},
        {B::mxUINT32, B::miUINT32, "uint32", {4294967295.0}},
        {B::mxINT64, B::miINT64, "int64", {-9007199254740992.0, 3}},
        {B::mxUINT64, B::miUINT64, "uint64", {9007199254740992.0}},
    };
    const std::string path = write([&](V5Builder& b) {
        std::vector<Bytes> vars;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto n = static_cast<std::uint32_t>(cases[i].values.size());
            vars.push_back(b.numeric("v" + std::to_string(i), cases[i].arrayClass, {1, n},
                                     cases[i].dataType, cases[i].values));
        }
        // A logical array is stored as uint8 with the flag 0x02. The flag must win over the class,
        // so the name expected below is "logical" and not "uint8".
        vars.push_back(b.numeric("flag", B::mxUINT8, {2, 1}, B::miUINT8, {1, 0}, 0x02));
        return vars;
    });
    Opened o = openFile(path);
    ASSERT_TRUE(o.reader) << o.message;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        MatArray a;
        ASSERT_EQ(o.reader->read("v" + std::to_string(i), a), Status::found) << o.reader->message();
        EXPECT_EQ(a.kind, ArrayKind::numeric);
        EXPECT_EQ(a.className, cases[i].className) << i;
        EXPECT_EQ(a.dims, (std::vector<std::size_t>{1, cases[i].values.size()}));
        EXPECT_EQ(a.values, cases[i].values) << "case " << i;
    }
    MatArray flag;
    ASSERT_EQ(o.reader->read("flag", flag), Status::found);
    EXPECT_EQ(flag.className, "logical");
    EXPECT_EQ(flag.values, (std::vector<double>{1, 0}));
}

TEST_P(EveryLayout, TextInEveryEncodingBecomesUtf8) {
    // The last character lies beyond 16 bits, so in UTF-16 it takes the surrogate pair D83D DE00.
    // Four characters are then 5 units, and must still come out as 1 + 2 + 3 + 4 = 10 bytes.
    const std::u32string chars = U"E\u00e9\u20ac\U0001F600";  // 1, 2, 3 and 4 UTF-8 bytes
    const std::string expected = "E\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    const std::uint32_t encodings[] = {B::miUTF8, B::miUTF16, B::miUINT16, B::miUTF32};
    const std::string path = write([&](V5Builder& b) {
        std::vector<Bytes> vars;
        for (std::uint32_t e : encodings) vars.push_back(b.text("t" + std::to_string(e), chars, e));
        // Stored with one byte per character, so it gets a text of its own: the euro sign above
        // has no Latin-1 code. The byte E9 must become the two bytes C3 A9.
        vars.push_back(b.text("latin1", U"caf\u00e9", B::miUINT8));
        return vars;
    });
    Opened o = openFile(path);
    ASSERT_TRUE(o.reader) << o.message;
    for (std::uint32_t e : encodings) {
        MatArray a;
        ASSERT_EQ(o.reader->read("t" + std::to_string(e), a), Status::found) << o.reader->message();
        EXPECT_EQ(a.kind, ArrayKind::text);
        EXPECT_EQ(a.text, expected) << "encoding " << e;
    }
    MatArray latin;
    ASSERT_EQ(o.reader->read("latin1", latin), Status::found);
    EXPECT_EQ(latin.text, "caf\xc3\xa9");
}

TEST_P(EveryLayout, EmptyArraysKeepTheirShape) {
    const std::string path = write([&](V5Builder& b) {
        return std::vector<Bytes>{
            b.doubles("zero_by_three", {0, 3}, {}),
            b.matrix(B::mxDOUBLE, 0, {0, 0}, "no_data_element", {}),
            b.matrix(B::mxCHAR, 0, {1, 0}, "empty_text", b.element(B::miUTF8, {})),
            b.cell("empty_cell", {0, 0}, {}),
            // An empty slot inside a cell: a matrix element of size 0.
            b.cell("holes", {1, 2}, {emptySlot(b), b.doubles("", {1, 1}, {4})}),
        };
    });
    Opened o = openFile(path);
    ASSERT_TRUE(o.reader) << o.message;
    MatArray a;
    ASSERT_EQ(o.reader->read("zero_by_three", a), Status::found) << o.reader->message();
    EXPECT_EQ(a.dims, (std::vector<std::size_t>{0, 3}));
    EXPECT_TRUE(a.values.empty());
    // This variable has no data element at all after its name, unlike zero_by_three, whose data is
    // an empty list. Both must read as found.
    ASSERT_EQ(o.reader->read("no_data_element", a), Status::found) << o.reader->message();
    EXPECT_EQ(a.numel(), 0u);
    ASSERT_EQ(o.reader->read("empty_text", a), Status::found) << o.reader->message();
    EXPECT_EQ(a.kind, ArrayKind::text);
    EXPECT_EQ(a.text, "");
    ASSERT_EQ(o.reader->read("empty_cell", a), Status::found) << o.reader->message();
    EXPECT_EQ(a.kind, ArrayKind::cell);
    EXPECT_TRUE(a.elements.empty());
    ASSERT_EQ(o.reader->read("holes", a), Status::found) << o.reader->message();
    // The empty slot keeps its place. If it were dropped, the 4 would move to index 0 and every
    // later element of a cell would be off by one.
    ASSERT_EQ(a.elements.size(), 2u);
    EXPECT_EQ(a.elements[0].dims, (std::vector<std::size_t>{0, 0}));
    EXPECT_EQ(a.elements[1].values, (std::vector<double>{4}));
}

TEST_P(EveryLayout, CellOfStructsIsWalkedElementByElement) {
    const std::string path = write([&](V5Builder& b) {
        std::vector<Bytes> elements;
        for (int i = 0; i < 6; ++i) {
            // Elements 0 and 3 get a third field, so neighbouring structs differ in their number
            // of fields and nothing learned from one element may be assumed for the next.
            const bool pml = i % 3 == 0;
            std::vector<std::string> fields = {"type", "epsr"};
            std::vector<Bytes> values = {
                b.text("", pml ? U"PMLCell" : U"DielectricECell", B::miUTF8),
                b.doubles("", {1, 1}, {1.0 + i})};
            if (pml) fields.push_back("Sx"), values.push_back(b.doubles("", {1, 1}, {0.5 * i}));
            elements.push_back(b.structure("", {1, 1}, fields, values));
        }
        // The cell array stands between two other variables: the reader has to skip one to reach
        // it and must still find the one behind it after the walk.
        return std::vector<Bytes>{b.doubles("before", {1, 1}, {1}),
                                  b.cell("objectMap3D", {3, 1, 2}, elements),
                                  b.doubles("after", {1, 1}, {2})};
    });
    Opened o = openFile(path);
    ASSERT_TRUE(o.reader) << o.message;
    std::vector<std::size_t> dims;
    std::vector<std::string> seen;
    matreader::CellWalker walker{
        [&](const MatArray& header) {
            dims = header.dims;
            // The header arrives before any element, and returning false here would end the walk
            // at the header.
            return header.kind == ArrayKind::cell;
        },
        [&](std::size_t j, const MatArray& element) {
            const MatArray* type = element.field("type");
            const MatArray* epsr = element.field("epsr");
            // Returning false stops the walk, so a missing field shows up as a list in seen that
            // is too short.
            if (type == nullptr || epsr == nullptr) return false;
            // Index, type, epsr and the optional field go into one text, so a single comparison
            // checks order and contents. Element 3 has epsr 1.0 + 3 and the extra field, which
            // gives "3:PMLCell:4+Sx".
            seen.push_back(std::to_string(j) + ":" + type->text + ":" +
                           std::to_string(static_cast<int>(epsr->values.at(0))) +
                           (element.field("Sx") ? "+Sx" : ""));
            return true;
        }};
    ASSERT_EQ(o.reader->walkCell("objectMap3D", walker), Status::found) << o.reader->message();
    EXPECT_EQ(dims, (std::vector<std::size_t>{3, 1, 2}));
    EXPECT_EQ(seen, (std::vector<std::string>{"0:PMLCell:1+Sx", "1:DielectricECell:2",
                                              "2:DielectricECell:3", "3:PMLCell:4+Sx",
                                              "4:DielectricECell:5", "5:DielectricECell:6"}));
    MatArray after;
    EXPECT_EQ(o.reader->read("after", after), Status::found);
    EXPECT_EQ(after.values, (std::vector<double>{2}));
    EXPECT_EQ(o.reader->read("objectmap3D", after), Status::absent);  // names match exactly
}

TEST_P(EveryLayout, StructArraysKeepElementMajorOrder) {
    // All fields of the first struct come before those of the second: 1, "x", 2, "y". field("a",
    // 1) is therefore the third value, 1 * 2 + 0 = index 2. The names differ in length because the
    // format stores them padded to one common width.
    const std::string path = write([&](V5Builder& b) {
        return std::vector<Bytes>{
            b.structure("s", {1, 2}, {"a", "longer_field_name"},
                        {b.doubles("", {1, 1}, {1}), b.text("", U"x", B::miUTF8),
                         b.doubles("", {1, 1}, {2}), b.text("", U"y", B::miUTF8)})};
    });
    ReadResult r = readVariable(path, "s");
    ASSERT_EQ(r.status, Status::found) << r.message;
    EXPECT_EQ(r.value.fieldNames, (std::vector<std::string>{"a", "longer_field_name"}));
    // Checked with ASSERT because the next line dereferences the pointer.
    ASSERT_NE(r.value.field("a", 1), nullptr);
    EXPECT_EQ(r.value.field("a", 1)->values, (std::vector<double>{2}));
    EXPECT_EQ(r.value.field("longer_field_name", 0)->text, "x");
    // The array has two structs, so index 2 is just past the end. Like an unknown name, it gives
    // null and not an error.
    EXPECT_EQ(r.value.field("a", 2), nullptr);
    EXPECT_EQ(r.value.field("missing", 0), nullptr);
}

TEST_P(EveryLayout, UnreadKindsComeBackAsKindsAndAreSkipped) {
    const std::string path = write([&](V5Builder& b) {
        // For the complex array these are the real and the imaginary part. For the sparse array
        // and the object they are merely contents to be stepped over, not a faithful copy of what
        // such a variable holds.
        const Bytes twoParts = concat({b.element(B::miDOUBLE, b.encode(B::miDOUBLE, {1})),
                                       b.element(B::miDOUBLE, b.encode(B::miDOUBLE, {2}))});
        return std::vector<Bytes>{
            b.matrix(B::mxDOUBLE, 0x08, {1, 1}, "complex", twoParts),
            b.matrix(B::mxSPARSE, 0, {2, 2}, "sparse", twoParts),
            b.matrix(B::mxOBJECT, 0, {1, 1}, "object", twoParts),
            b.stringObject("string"),
            b.object("instance", "probeSet", {"count"}, {b.doubles("", {1, 1}, {3})}),
            b.functionHandle("handle", "sin"),
            b.doubles("last", {1, 1}, {9}),
        };
    });
    Opened o = openFile(path);
    ASSERT_TRUE(o.reader) << o.message;
    struct Expected {
        const char* name;
        ArrayKind kind;
        const char* className = nullptr;  // null: not checked
    };
    const Expected kinds[] = {
        {"complex", ArrayKind::complex}, {"sparse", ArrayKind::sparse, "sparse"},
        {"object", ArrayKind::object},   {"string", ArrayKind::opaque, "string"},
        {"instance", ArrayKind::object}, {"handle", ArrayKind::object, "function_handle"}};
    MatArray a;
    for (const auto& [name, kind, className] : kinds) {
        ASSERT_EQ(o.reader->read(name, a), Status::found) << o.reader->message();
        EXPECT_EQ(a.kind, kind) << name;
        if (className != nullptr) {
            EXPECT_EQ(a.className, className) << name;
        }
        // The kind is all that is promised here: even where doubles are stored in the element,
        // none may be handed out.
        EXPECT_TRUE(a.values.empty());
    }
    // Comes after all the unread kinds, so it is found only if each of them was skipped by its
    // exact length.
    ASSERT_EQ(o.reader->read("last", a), Status::found);
    EXPECT_EQ(a.values, (std::vector<double>{9}));
}

TEST_P(EveryLayout, StringObjectsFirstOrInsideCellsLeaveTheRestReadable) {
    // A string object has no dimensions element: its name follows the flags.
    const std::string path = write([&](V5Builder& b) {
        return std::vector<Bytes>{
            b.stringObject("note"),
            b.cell("mixed", {1, 3},
                   {b.stringObject(""), b.doubles("", {1, 1}, {4}), b.functionHandle("", "cos")}),
            b.structure("record", {1, 1}, {"label", "value"},
                        {b.stringObject(""), b.doubles("", {1, 2}, {5, 6})}),
            b.doubles("after", {1, 1}, {7}),
        };
    });
    Opened o = openFile(path);
    ASSERT_TRUE(o.reader) << o.message;
    std::vector<std::string> names;
    // The string object stands first in the file. If its name were looked for behind a dimensions
    // element, this list would already go wrong at its first entry.
    ASSERT_EQ(o.reader->names(names), Status::found) << o.reader->message();
    EXPECT_EQ(names, (std::vector<std::string>{"note", "mixed", "record", "after"}));
    MatArray a;
    // The last variable is read first and the first one last, so reading by name must not depend
    // on the order in the file.
    ASSERT_EQ(o.reader->read("after", a), Status::found) << o.reader->message();
    EXPECT_EQ(a.values, (std::vector<double>{7}));
    ASSERT_EQ(o.reader->read("mixed", a), Status::found) << o.reader->message();
    ASSERT_EQ(a.elements.size(), 3u);
    // Inside a cell or struct an unread kind still fills its slot, and the neighbours keep their
    // index and values.
    EXPECT_EQ(a.elements[0].kind, ArrayKind::opaque);
    EXPECT_EQ(a.elements[1].values, (std::vector<double>{4}));
    EXPECT_EQ(a.elements[2].kind, ArrayKind::object);
    ASSERT_EQ(o.reader->read("record", a), Status::found) << o.reader->message();
    ASSERT_NE(a.field("label"), nullptr);
    EXPECT_EQ(a.field("label")->kind, ArrayKind::opaque);
    EXPECT_EQ(a.field("value")->values, (std::vector<double>{5, 6}));
    ASSERT_EQ(o.reader->read("note", a), Status::found) << o.reader->message();
    EXPECT_EQ(a.kind, ArrayKind::opaque);
}

// gtest accepts only letters, digits and underscores in these names, so "big-endian, compressed"
// becomes "big_endian__compressed". The names must also stay distinct, which they do as long as no
// two layouts are equal.
INSTANTIATE_TEST_SUITE_P(Layouts, EveryLayout, ::testing::ValuesIn(kLayouts), [](const auto& info) {
    std::string n = layoutName(info.param);
    for (char& c : n) {
        // isalnum is undefined for negative values, which a plain char may have, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return n;
});

TEST(FileKinds, FilesThatAreNotReadAreRefusedAtOpening) {
    ScratchDir dir;
    V5Builder b;
    Bytes v4 = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'x', 0};
    const Bytes one = b.encode(B::miDOUBLE, {1});
    v4.insert(v4.end(), one.begin(), one.end());
    Bytes bigV4 = {0, 0, 0x03, 0xE8, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 'x', 0};
    // Room for the one value of the variable, the same eight bytes that the encoded double adds to
    // v4.
    bigV4.resize(bigV4.size() + 8, 0);
    const std::string octave = "# Created by Octave 7.3.0\n# name: x\n# type: scalar\n1\n";
    // The header is 128 bytes long, so the case short.mat, which keeps 100 of them, ends inside
    // it.
    const Bytes header = b.file({});
    Bytes fakeVersion = header;
    // The version field follows the first 124 bytes. With this value the header announces HDF5
    // contents, yet the file ends right after it, so it counts as damaged and not as another kind
    // of file.
    fakeVersion[124] = 0x00, fakeVersion[125] = 0x02;
    // The HDF5 signature stands at the very start, where a v7.3 file would have its MAT-file
    // header.
    const Bytes hdf5 = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};

    struct Case {
        const char* name;
        Bytes bytes;
        matreader::MatFileReader::OpenStatus status;
        const char* message;
    };
    using S = matreader::MatFileReader::OpenStatus;
    // Each case names the exact status because MatFile::open() treats them differently: some are
    // returned to its caller, others end the run with the message.
    const Case cases[] = {
        {"v4.mat", v4, S::version4, "is a version 4 MAT-file, which is not read"},
        {"v4big.mat", bigV4, S::version4, "is a version 4 MAT-file, which is not read"},
        {"octave.txt", Bytes(octave.begin(), octave.end()), S::octaveText,
         "is an Octave text file"},
        {"empty.mat", {}, S::notMatFile, "is not a MAT-file"},
        {"short.mat", Bytes(header.begin(), header.begin() + 100), S::notMatFile,
         "is not a MAT-file"},
        {"fake73.mat", fakeVersion, S::damaged, "announces version 7.3, but no HDF5 data follows"},
        {"octave.h5", hdf5, S::otherHdf5, "HDF5 file without a MAT-file header"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        writeFile(path, c.bytes);
        Opened o = openFile(path);
        EXPECT_FALSE(o.reader) << c.name;
        EXPECT_EQ(o.status, c.status) << c.name;
        // The message has to name the file, since it may be the only line the user sees.
        EXPECT_NE(o.message.find(path), std::string::npos) << o.message;
        EXPECT_NE(o.message.find(c.message), std::string::npos) << c.name << ": " << o.message;
    }
    Opened missing = openFile(dir.file("missing.mat"));
    EXPECT_EQ(missing.status, S::cannotOpen);
    // On Linux a folder can be opened for reading and fails only when it is read, so it needs a
    // test apart from the missing file.
    Opened folder = openFile(dir.path());
    EXPECT_EQ(folder.status, S::cannotOpen);
    // A header alone is a valid file without variables.
    writeFile(dir.file("none.mat"), b.file({}));
    // The result is absent, not failed: a file without variables is no error.
    EXPECT_EQ(readVariable(dir.file("none.mat"), "x").status, Status::absent);
}

// The limit counts bytes, and a character that doesn't fit whole is dropped. The text ends its
// characters at bytes 1, 2, 4 and 7: limit 3 falls inside the third and cuts back to 2, limit 6
// falls inside the last and cuts back to 4.
TEST(Utf8Cut, NeverSplitsACharacter) {
    const std::string text = "ab\xc3\xa9\xe2\x82\xac";  // a b é €
    EXPECT_EQ(matreader::cutUtf8(text, 100), text);
    EXPECT_EQ(matreader::cutUtf8(text, 3), "ab");
    EXPECT_EQ(matreader::cutUtf8(text, 4), "ab\xc3\xa9");
    EXPECT_EQ(matreader::cutUtf8(text, 6), "ab\xc3\xa9");
}

}  // namespace
}  // namespace matreader_test
