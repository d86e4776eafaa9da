// Reads a large object map with this reader or with libmatio, the way the cell factory does:
// every element's type and the fields its class needs, kept in a compact list. Prints the time
// and the peak memory of the process (and of the v7.3 child, where there is one).
//
//   matreader_bench write FILE v5|v7|v73 N
//       writes the steps and an N x N x N map (a 2-cell PML shell, dielectric inside) with libmatio
//   matreader_bench world FILE v5|v7|v73 N
//       writes a whole world of such a map directly; v7.3 in MATLAB's layout
//   matreader_bench read FILE ours|matio [walkers]
//       reads objectMap3D and reports; a v7.3 map is walked by that many processes
//   matreader_bench stream FILE NAME
//       streams the numeric variable NAME (a compact map's index) and reports
#include <matio.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Hdf5WorldWriter.hpp"
#include "input/matreader/Hdf5File.hpp"
#include "input/matreader/MatFileReader.hpp"
#include "support/V5Builder.hpp"
#include "support/ZlibStreams.hpp"

namespace {

// What the factory keeps per element: its class and its numbers.
struct Recipes {
    // One letter per element, 'P' or 'D'. It also tells how many entries of numbers belong to the
    // element, 7 or 1, since no offsets are kept.
    std::vector<unsigned char> kinds;
    std::vector<double> numbers;
    void add(const char* type, const double* values, int count) {
        kinds.push_back(static_cast<unsigned char>(type[0]));
        numbers.insert(numbers.end(), values, values + count);
    }
};

// Both writers and both readers here go by this list. The readers also have the count 7 written
// into their buffers and loops, so a change in length must reach those too.
const char* const kPmlFields[] = {"Sx", "Sy", "Sz", "Kx", "Ky", "Kz", "epsr"};

matvar_t* scalar(const char* name, double v) {
    // With the last argument 0 libmatio copies the data, so passing the address of the parameter v
    // is fine. The caller owns the result until it is freed or placed in a struct.
    std::size_t d[2] = {1, 1};
    return Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, d, &v, 0);
}

matvar_t* text(const char* name, const char* t) {
    // The length is counted in bytes, which equals the number of characters for the ASCII names
    // used here.
    std::size_t d[2] = {1, std::strlen(t)};
    return Mat_VarCreate(name, MAT_C_CHAR, MAT_T_UTF8, 2, d, const_cast<char*>(t), 0);
}

int write(const char* path, const char* format, int n) {
    const bool v73 = std::strcmp(format, "v73") == 0;
    mat_t* mat = Mat_CreateVer(path, nullptr, v73 ? MAT_FT_MAT73 : MAT_FT_MAT5);
    if (mat == nullptr) return 1;
    // A format other than "v73" or "v7" ends up as an uncompressed v5 file.
    const matio_compression compression =
        std::strcmp(format, "v7") == 0 ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE;
    for (const char* name : {"delX", "delY", "delZ"}) {
        matvar_t* v = scalar(name, 1e-3);
        Mat_VarWrite(mat, v, compression);
        Mat_VarFree(v);
    }
    const std::size_t total = static_cast<std::size_t>(n) * n * n;
    std::vector<matvar_t*> cells(total + 1, nullptr);
    std::size_t pml = 0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // The two outermost indices on either side belong to the shell. For n = 5 these
                // are 0, 1, 3 and 4, which leaves one dielectric element among 125; for n of 4 or
                // less there is none.
                const auto edge = [n](int i) { return i < 2 || i >= n - 2; };
                const std::size_t j =
                    x + static_cast<std::size_t>(n) * (y + static_cast<std::size_t>(n) * z);
                std::vector<matvar_t*> fields;
                if (edge(x) || edge(y) || edge(z)) {
                    ++pml;
                    fields.push_back(text("type", "PMLCell"));
                    for (const char* f : kPmlFields)
                        fields.push_back(scalar(f, f[0] == 'K' || f[0] == 'e' ? 1.0 : 0.5));
                } else {
                    fields.push_back(text("type", "DielectricECell"));
                    fields.push_back(scalar("epsr", 2.25));
                }
                // Mat_VarCreate counts a struct's fields up to the first null pointer, so the list
                // must end with one.
                fields.push_back(nullptr);
                std::size_t d[2] = {1, 1};
                // The struct copies the list of pointers but not the variables behind them. The
                // vector may go out of scope, while the field variables now belong to the struct.
                cells[j] =
                    Mat_VarCreate(nullptr, MAT_C_STRUCT, MAT_T_STRUCT, 2, d, fields.data(), 0);
            }
    std::size_t dims[3] = {static_cast<std::size_t>(n), static_cast<std::size_t>(n),
                           static_cast<std::size_t>(n)};
    matvar_t* map = Mat_VarCreate("objectMap3D", MAT_C_CELL, MAT_T_CELL, 3, dims, cells.data(), 0);
    Mat_VarWrite(mat, map, compression);
    // Frees the whole tree, the element structs and their fields included, so these must not be
    // freed one by one.
    Mat_VarFree(map);
    Mat_Close(mat);
    std::fprintf(stderr, "%s: %zu elements, %zu PML (%.1f %%)\n", path, total, pml,
                 100.0 * pml / total);
    return 0;
}

// Writes a world's variables; the map's elements are two encoded structs, repeated. With
// compression the map is deflated as it is written, so no copy of it is ever held.
int writeWorld(const char* path, const char* format, int n) {
    if (std::strcmp(format, "v73") == 0) return writeHdf5World(path, n);
    using matreader_test::Bytes;
    using B = matreader_test::V5Builder;
    const bool compress = std::strcmp(format, "v7") == 0;
    B b;
    // An element's bytes don't depend on its position, so one encoding per class is made here and
    // written again wherever that class occurs.
    const Bytes dielectric =
        b.structure("", {1, 1}, {"type", "epsr"},
                    {b.text("", U"DielectricECell", B::miUTF8), b.doubles("", {1, 1}, {2.25})});
    std::vector<std::string> pmlNames = {"type"};
    std::vector<Bytes> pmlValues = {b.text("", U"PMLCell", B::miUTF8)};
    for (const char* f : kPmlFields) {
        pmlNames.push_back(f);
        // Values are matched to pmlNames by position, so both lists have to grow together.
        pmlValues.push_back(b.doubles("", {1, 1}, {f[0] == 'K' || f[0] == 'e' ? 1.0 : 0.5}));
    }
    const Bytes pml = b.structure("", {1, 1}, pmlNames, pmlValues);
    const auto N = static_cast<std::uint32_t>(n);
    std::vector<Bytes> small = {
        b.doubles("delX", {1, 1}, {1e-3}), b.doubles("delY", {1, 1}, {1e-3}),
        b.doubles("delZ", {1, 1}, {1e-3}), b.doubles("delT", {1, 1}, {1.9e-12}),
        b.doubles("source", {1, 1000}, std::vector<double>(1000, 0.0))};
    std::ofstream out(path, std::ios::binary);
    // Built without variables, this gives the opening bytes of the file; the variables are
    // appended behind it.
    const Bytes header = b.file({});
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    auto put = [&](const Bytes& bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    };
    for (const Bytes& v : small) put(compress ? b.compressed(v) : v);

    const std::size_t total = static_cast<std::size_t>(n) * n * n;
    std::size_t pmlCells = 0;
    std::uint64_t content = 0;
    // An array header with the full N x N x N dimensions but no elements. Its size field is
    // therefore too small and is replaced in the second pass.
    const Bytes open = b.cell("objectMap3D", {N, N, N}, {});
    // The size stands in front of the elements, and once deflated it can't be patched in place, so
    // it has to be known before the first byte goes out.
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass counts the map's size, the second writes it.
        std::optional<testing_support::Deflater> deflater;
        std::streampos sizeAt = 0;
        if (pass == 1) {
            if (compress) {
                deflater.emplace(6);
                Bytes tag;
                b.put32(tag, B::miCOMPRESSED);
                // A placeholder: the compressed length is known only when the stream has ended.
                // sizeAt remembers where this tag begins so that the length can be filled in.
                b.put32(tag, 0);
                sizeAt = out.tellp();
                put(tag);
            }
        }
        std::uint64_t compressed = 0;
        auto emit = [&](const Bytes& bytes, bool last) {
            // Without compression the bytes go straight to the file and last has no effect.
            if (!compress) return put(bytes);
            // The calls feed one continuous zlib stream. Deflate may hold input back, so a call
            // can return few bytes or none; compressed adds up what really came out.
            const Bytes packed =
                deflater->feed(bytes.data(), bytes.size(), last ? Z_FINISH : Z_NO_FLUSH);
            put(packed);
            compressed += packed.size();
        };
        if (pass == 1) {
            Bytes head = open;
            // The size leaves out the 8-byte tag that holds it. If open had 72 bytes and the
            // elements 1000, it would be 72 - 8 + 1000 = 1064.
            const auto size = static_cast<std::uint32_t>(open.size() - 8 + content);
            // The size is the second 32-bit word of the tag, after the type. It is set in a copy,
            // since open's own length is used again in the report.
            std::memcpy(head.data() + 4, &size, 4);
            emit(head, false);
        }
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const auto edge = [n](int i) { return i < 2 || i >= n - 2; };
                    const bool isPml = edge(x) || edge(y) || edge(z);
                    const Bytes& element = isPml ? pml : dielectric;
                    if (pass == 0) {
                        content += element.size();
                        // Counted in the first pass alone, or the number would come out doubled.
                        pmlCells += isPml;
                    } else {
                        emit(element, false);
                    }
                }
        if (pass == 1 && compress) {
            // An empty last feed with Z_FINISH drains what deflate still holds and ends the
            // stream. It must come before compressed is read.
            emit({}, true);
            const std::streampos end = out.tellp();
            // Skips the type word and overwrites the zero behind it. The tag went out through put
            // and not emit, so its own 8 bytes aren't in the length.
            out.seekp(sizeAt + std::streamoff(4));
            const auto size = static_cast<std::uint32_t>(compressed);
            out.write(reinterpret_cast<const char*>(&size), 4);
            // Back to the end, or the probes would be written over the start of the map.
            out.seekp(end);
        }
    }
    const Bytes probes =
        b.doubles("objectMap3D_outputIndices", {3, 1}, {n / 2.0, n / 2.0, n / 2.0});
    put(compress ? b.compressed(probes) : probes);
    // The megabytes are those of the map before compression.
    std::fprintf(stderr, "%s: %zu elements, %zu PML (%.1f %%), %.0f MB of map data\n", path, total,
                 pmlCells, 100.0 * pmlCells / total, (open.size() + content) / 1e6);
    return 0;
}

// Our reader: one walk, each element's fields taken and dropped.
bool readOurs(const char* path, Recipes& recipes, std::string& error) {
    matreader::MatFileReader::OpenStatus status;
    auto reader = matreader::MatFileReader::open(path, status, error);
    if (!reader) return false;
    double values[7];
    matreader::CellWalker walker{[&](const matreader::MatArray& header) {
                                     // The header comes before the elements, so kinds gets its
                                     // full size at once and doesn't regrow during the walk. A
                                     // variable that isn't a cell array is turned down here.
                                     recipes.kinds.reserve(header.numel());
                                     return header.kind == matreader::ArrayKind::cell;
                                 },
                                 [&](std::size_t, const matreader::MatArray& element) {
                                     const matreader::MatArray* type = element.field("type");
                                     if (type == nullptr) return false;
                                     // Whatever isn't a "PMLCell" is taken as a dielectric and
                                     // read through its epsr field.
                                     if (type->text == "PMLCell") {
                                         for (int f = 0; f < 7; ++f)
                                             values[f] = element.field(kPmlFields[f])->values.at(0);
                                         recipes.add("P", values, 7);
                                     } else {
                                         values[0] = element.field("epsr")->values.at(0);
                                         recipes.add("D", values, 1);
                                     }
                                     return true;
                                 }};
    // A missing variable and a walk that broke off both end here, and the reader's own message
    // says which.
    if (reader->walkCell("objectMap3D", walker) != matreader::MatFileReader::Status::found) {
        error = reader->message();
        return false;
    }
    return true;
}

// libmatio: the whole variable, then each element's fields.
bool readMatio(const char* path, Recipes& recipes, std::string& error) {
    mat_t* mat = Mat_Open(path, MAT_ACC_RDONLY);
    // The comma expression stores the message and then returns false.
    if (mat == nullptr) return error = "cannot open", false;
    matvar_t* map = Mat_VarRead(mat, "objectMap3D");
    if (map == nullptr || map->class_type != MAT_C_CELL) return error = "no cell array", false;
    // The element count is the product of the dimensions: 100 x 100 x 100 gives 1,000,000.
    std::size_t n = 1;
    for (int i = 0; i < map->rank; ++i) n *= map->dims[i];
    recipes.kinds.reserve(n);
    double values[7];
    for (std::size_t j = 0; j < n; ++j) {
        // Element and field pointers lead into map and are not freed on their own. The numbers are
        // copied into recipes before map is freed below.
        matvar_t* element = Mat_VarGetCell(map, static_cast<int>(j));
        matvar_t* type = element ? Mat_VarGetStructFieldByName(element, "type", 0) : nullptr;
        if (type == nullptr || type->data == nullptr) return error = "element without type", false;
        // Text comes as UTF-8 bytes from v5 files and as UTF-16 units from v7.3 files.
        const char16_t pml16[] = u"PMLCell";
        // "PMLCell" is 7 bytes in UTF-8 and 14 in UTF-16. "DielectricECell" has 15 or 30, so the
        // length test already rules it out and memcmp doesn't read past the data.
        const bool pml = (type->nbytes == 7 && std::memcmp(type->data, "PMLCell", 7) == 0) ||
                         (type->nbytes == 14 && std::memcmp(type->data, pml16, 14) == 0);
        const int count = pml ? 7 : 1;
        for (int f = 0; f < count; ++f) {
            matvar_t* field = Mat_VarGetStructFieldByName(element, pml ? kPmlFields[f] : "epsr", 0);
            values[f] = *static_cast<const double*>(field->data);
        }
        recipes.add(pml ? "P" : "D", values, count);
    }
    Mat_VarFree(map);
    Mat_Close(mat);
    return true;
}

int read(const char* path, const char* which) {
    Recipes recipes;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    // Only "matio" selects libmatio; another word runs this project's reader. The timed span
    // covers opening the file, reading it and filling recipes.
    const bool ok = std::strcmp(which, "matio") == 0 ? readMatio(path, recipes, error)
                                                     : readOurs(path, recipes, error);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", error.c_str());
        return 1;
    }
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    // Counts child processes that have ended and been waited for. Its ru_maxrss is the largest
    // single child, not their sum, so several walkers show up as the biggest one.
    getrusage(RUSAGE_CHILDREN, &children);
    std::size_t pml = 0;
    for (unsigned char k : recipes.kinds) pml += k == 'P';
    // Uses capacity, not size, so the vectors' spare room counts as well. Room for 1,000,000 kinds
    // and 2,000,000 numbers makes 1 + 16 = 17 MB.
    const double recipeMB = (recipes.kinds.capacity() + 8.0 * recipes.numbers.capacity()) / 1e6;
    // Linux gives ru_maxrss in kilobytes, hence the division by 1e3 to get megabytes.
    std::printf(
        "%s %s: %.2f s, %zu elements (%zu PML), peak %.0f MB (child %.0f MB), recipes %.0f MB\n",
        which, path, seconds, recipes.kinds.size(), pml, self.ru_maxrss / 1e3,
        children.ru_maxrss / 1e3, recipeMB);
    return 0;
}

int stream(const char* path, const char* name) {
    matreader::MatFileReader::OpenStatus status;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    auto reader = matreader::MatFileReader::open(path, status, error);
    if (!reader) {
        std::fprintf(stderr, "failed: %s\n", error.c_str());
        return 1;
    }
    std::size_t count = 0;
    double sum = 0;
    const matreader::NumberStream visit{[](const matreader::MatArray& header) {
                                            return header.kind == matreader::ArrayKind::numeric;
                                        },
                                        [&](std::size_t, const double* values, std::size_t n) {
                                            // Values arrive in blocks of n, and nothing is kept
                                            // but the running sum and count. Printing the sum
                                            // makes the pass use the numbers it reads and lets two
                                            // runs be compared.
                                            for (std::size_t i = 0; i < n; ++i) sum += values[i];
                                            count += n;
                                            return true;
                                        }};
    // The sum and count are reported only if the stream ran to its end.
    if (reader->streamNumbers(name, visit) != matreader::MatFileReader::Status::found) {
        std::fprintf(stderr, "failed: %s\n", reader->message().c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("stream %s %s: %.2f s, %zu elements (sum %.0f), peak %.0f MB (child %.0f MB)\n",
                path, name, seconds, count, sum, self.ru_maxrss / 1e3, children.ru_maxrss / 1e3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The mode is chosen by its word together with the exact number of arguments. A mismatch falls
    // through to the usage text and exit code 2, while a failed run returns 1.
    if (argc == 4 && std::strcmp(argv[1], "stream") == 0) return stream(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "write") == 0)
        return write(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "world") == 0)
        return writeWorld(argv[2], argv[3], std::atoi(argv[4]));
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "read") == 0) {
        // Has to come before read, which opens the file and starts the walk. Without the fifth
        // argument the reader's own setting stays as it is.
        if (argc == 5) matreader::Hdf5File::setWalkers(static_cast<unsigned>(std::atoi(argv[4])));
        return read(argv[2], argv[3]);
    }
    std::fprintf(
        stderr,
        "usage: matreader_bench write FILE v5|v7|v73 N | world FILE v5|v7|v73 N | read FILE "
        "ours|matio [walkers] | stream FILE NAME\n");
    return 2;
}
