/*
 * Turns worlds into an HDF5 file and back, one z plane at a time. For each world the writer needs
 * beginWorld, writePlane for the planes in rising z, then endWorld; snapshot frames and spectra go
 * beside the worlds, and close comes last. The file keeps a plane's six fields in
 * three-dimensional datasets and spreads the state of its cells over one growing list per value,
 * with tables of where each plane starts in them. The reader rebuilds the packed plane through
 * those tables. A writing failure ends the run, whereas an unusable file makes the reader throw
 * CheckpointUnusable.
 */
#include "checkpoints/CheckpointFile.hpp"

#include <hdf5.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "checkpoints/Fletcher32.hpp"
#include "common/Fatal.hpp"
#include "common/Hdf5Reason.hpp"
#include "world/World3D.hpp"

// With a library whose handle is another type the build stops here, before a handle could be
// narrowed in a std::int64_t.
static_assert(std::is_same_v<hid_t, std::int64_t>);

namespace {

constexpr const char* kFormat = "tavrel checkpoint";
// The reader accepts this number and no other, so a change to the layout that it could not read
// needs a new one.
constexpr std::int64_t kFormatVersion = 1;
// The order is that of the fields in a packed plane: field k takes the values from k * planeCells
// on, and fields_[k] is its dataset.
constexpr const char* kFieldNames[6] = {"Ex", "Ey", "Ez", "Hx", "Hy", "Hz"};

// Chunked with a checksum: the layout every dataset of the file has.
hid_t checkedProperties(hsize_t rank, const hsize_t* chunk) {
    // Gives -1 on failure; otherwise the caller owns the property list and closes it.
    const hid_t p = H5Pcreate(H5P_DATASET_CREATE);
    if (p < 0 || H5Pset_chunk(p, static_cast<int>(rank), chunk) < 0 || H5Pset_fletcher32(p) < 0)
        return -1;
    return p;
}

}  // namespace

// The lists of one class with state beyond its fields, where each plane's cells start in them,
// and one plane's entries on their way to or from the file.
struct CheckpointClassLists {
    // The classes_ vector keeps these in rising kind, and the class sections of a packed plane are
    // written and read in that same order.
    MaterialIndex kind = 0;
    ClassStateShape shape;
    // -1 stands for not open. For a class without pole values poles stays -1 for good, and the
    // plane methods test it before they use the list.
    hid_t group = -1, cell = -1, poles = -1;
    std::vector<hid_t> values, poleValues;
    // One entry per plane and one more: plane z has the cells [firstCell[z], firstCell[z + 1]).
    // Planes with 2, 0 and 3 cells give 0, 2, 2, 5. firstPole counts the poles of those cells in
    // the same way.
    std::vector<std::int64_t> firstCell, firstPole;
    // Buffers for one plane, kept between planes so that their memory is reused.
    std::vector<std::int64_t> cellBuffer;
    std::vector<std::int32_t> polesBuffer;
    std::vector<std::vector<double>> valueBuffers, poleBuffers;
};

namespace {

template <class T>
hid_t memoryTypeOf() {
    // In memory the host's own types, in the file fixed little-endian ones (fileTypeOf); the
    // library converts between them. A T that is neither double nor std::int64_t is taken as a
    // 32-bit integer, so a new element type needs its own line in both functions.
    if constexpr (std::is_same_v<T, double>) return H5T_NATIVE_DOUBLE;
    if constexpr (std::is_same_v<T, std::int64_t>) return H5T_NATIVE_INT64;
    return H5T_NATIVE_INT32;
}
template <class T>
hid_t fileTypeOf() {
    if constexpr (std::is_same_v<T, double>) return H5T_IEEE_F64LE;
    if constexpr (std::is_same_v<T, std::int64_t>) return H5T_STD_I64LE;
    return H5T_STD_I32LE;
}

// Appends values to the one-dimensional, growing dataset d.
template <class T>
bool append(hid_t d, const std::vector<T>& values) {
    // A plane without cells of a class is common and needs no call of the library.
    if (values.empty()) return true;
    const hid_t space = H5Dget_space(d);
    if (space < 0) return false;
    hsize_t size = 0;
    // The call returns the number of dimensions, so a dataset that is not one-dimensional is
    // refused here.
    const bool known = H5Sget_simple_extent_dims(space, &size, nullptr) == 1;
    H5Sclose(space);
    if (!known) return false;
    // With 5 values stored and 3 to add, the dataset grows to 8 and the selection below covers the
    // 3 from index 5 on.
    const hsize_t count = values.size(), grown = size + count;
    if (H5Dset_extent(d, &grown) < 0) return false;
    // Asked for again after the growth: the dataspace obtained earlier still describes the old
    // extent, and the selection would lie outside it.
    const hid_t file = H5Dget_space(d);
    const hid_t memory = H5Screate_simple(1, &count, nullptr);
    const bool ok = file >= 0 && memory >= 0 &&
                    H5Sselect_hyperslab(file, H5S_SELECT_SET, &size, nullptr, &count, nullptr) >= 0 &&
                    H5Dwrite(d, memoryTypeOf<T>(), memory, file, H5P_DEFAULT, values.data()) >= 0;
    if (memory >= 0) H5Sclose(memory);
    if (file >= 0) H5Sclose(file);
    return ok;
}

// Reads values [first, first + count) of the one-dimensional dataset d.
template <class T>
bool readRange(hid_t d, std::int64_t first, std::int64_t count, std::vector<T>& out) {
    // count must not be negative, as it would turn into a huge size here; beginWorld makes sure of
    // that for the planes by checking that the tables never fall. For a count of 0, out is left
    // empty.
    out.resize(static_cast<std::size_t>(count));
    if (count == 0) return true;
    const hid_t file = H5Dget_space(d);
    hsize_t size = 0;
    // The number of dimensions is tested before the extent is fetched, because size has room for
    // one only. A range that runs past the end is a failure, not a shorter read.
    if (file < 0 || H5Sget_simple_extent_ndims(file) != 1 ||
        H5Sget_simple_extent_dims(file, &size, nullptr) != 1 || first < 0 ||
        static_cast<hsize_t>(first + count) > size) {
        if (file >= 0) H5Sclose(file);
        return false;
    }
    const hsize_t start = static_cast<hsize_t>(first), n = static_cast<hsize_t>(count);
    const hid_t memory = H5Screate_simple(1, &n, nullptr);
    const bool ok = memory >= 0 &&
                    H5Sselect_hyperslab(file, H5S_SELECT_SET, &start, nullptr, &n, nullptr) >= 0 &&
                    H5Dread(d, memoryTypeOf<T>(), memory, file, H5P_DEFAULT, out.data()) >= 0;
    if (memory >= 0) H5Sclose(memory);
    H5Sclose(file);
    return ok;
}

// A list's chunk: about a plane's cells, so that a small world's file stays small and a large
// one's lists are not cut into many small pieces.
hsize_t listChunk = 4096;

// Starts with length 0 and no upper limit, which HDF5 allows for chunked datasets only. The chunk
// length is whatever listChunk holds at the time, so beginWorld sets it before it makes its lists.
hid_t growingList(hid_t group, const char* name, hid_t type) {
    const hsize_t zero = 0, unlimited = H5S_UNLIMITED;
    const hid_t space = H5Screate_simple(1, &zero, &unlimited);
    const hid_t properties = checkedProperties(1, &listChunk);
    hid_t d = -1;
    if (space >= 0 && properties >= 0)
        d = H5Dcreate2(group, name, type, space, H5P_DEFAULT, properties, H5P_DEFAULT);
    if (properties >= 0) H5Pclose(properties);
    if (space >= 0) H5Sclose(space);
    return d;
}

template <class T>
bool wholeList(hid_t group, const char* name, const std::vector<T>& values) {
    const hid_t d = growingList(group, name, fileTypeOf<T>());
    if (d < 0) return false;
    const bool ok = append(d, values);
    // The close stands first so that the dataset is closed even when the append failed.
    return H5Dclose(d) >= 0 && ok;
}

// The attribute takes its file type from T, so callers pass std::int64_t where the reader expects
// one.
template <class T>
bool scalarAttribute(hid_t owner, const char* name, const T& value) {
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t a = H5Acreate2(owner, name, fileTypeOf<T>(), space, H5P_DEFAULT, H5P_DEFAULT);
    const bool ok = a >= 0 && H5Awrite(a, memoryTypeOf<T>(), &value) >= 0;
    if (a >= 0) H5Aclose(a);
    H5Sclose(space);
    return ok;
}

bool textAttribute(hid_t owner, const char* name, const std::string& text) {
    const hid_t type = H5Tcopy(H5T_C_S1);
    if (type < 0) return false;
    // With a variable-length type the library takes the address of a char pointer, not the
    // characters, hence &value below.
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    const hid_t space = H5Screate(H5S_SCALAR);
    const char* value = text.c_str();
    const hid_t a = H5Acreate2(owner, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    const bool ok = a >= 0 && H5Awrite(a, type, &value) >= 0;
    if (a >= 0) H5Aclose(a);
    H5Sclose(space);
    H5Tclose(type);
    return ok;
}

// A missing attribute leaves value as the caller set it, which is how a starting value such as 0
// or -1 can turn up in a message.
template <class T>
bool readAttribute(hid_t owner, const char* name, T& value) {
    if (H5Aexists(owner, name) <= 0) return false;
    const hid_t a = H5Aopen(owner, name, H5P_DEFAULT);
    const bool ok = a >= 0 && H5Aread(a, memoryTypeOf<T>(), &value) >= 0;
    if (a >= 0) H5Aclose(a);
    return ok;
}

bool readTextAttribute(hid_t owner, const char* name, std::string& text) {
    if (H5Aexists(owner, name) <= 0) return false;
    const hid_t a = H5Aopen(owner, name, H5P_DEFAULT);
    if (a < 0) return false;
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    const hid_t stored = H5Aget_type(a);
    const hid_t space = H5Aget_space(a);
    char* value = nullptr;
    // Anything but a single variable-length string is refused before the read: the library writes
    // one pointer per element, and value has room for one.
    const bool ok = stored >= 0 && H5Tget_class(stored) == H5T_STRING && H5Tis_variable_str(stored) > 0 &&
                    H5Sget_simple_extent_npoints(space) == 1 && H5Aread(a, type, &value) >= 0 &&
                    value != nullptr;
    if (ok) text = value;
    // The library allocated the characters, so the library must free them, after text has taken
    // its copy.
    if (value) H5free_memory(value);
    if (space >= 0) H5Sclose(space);
    if (stored >= 0) H5Tclose(stored);
    H5Tclose(type);
    H5Aclose(a);
    return ok;
}

// Whether every value of dataset d is stored in the file: a chunk that was never written would
// read as zeros, and a dataset cannot hold more than the file does, so a list's length then
// bounds what reading it allocates.
bool storedWhole(hid_t file, hid_t d) {
    const hid_t space = H5Dget_space(d), type = H5Dget_type(d);
    // Stays -1 when there is no dataspace, and the size stays 0 without a type; both are caught
    // below, the latter before it is divided by.
    const hssize_t values = space >= 0 ? H5Sget_simple_extent_npoints(space) : -1;
    const std::size_t size = type >= 0 ? H5Tget_size(type) : 0;
    if (space >= 0) H5Sclose(space);
    if (type >= 0) H5Tclose(type);
    hsize_t fileBytes = 0;
    if (values < 0 || size == 0 || H5Fget_filesize(file, &fileBytes) < 0) return false;
    const hsize_t stored = H5Dget_storage_size(d);
    // The count is compared by division first, so that the product after it cannot overflow. A
    // list of 1000 doubles needs at least 8000 stored bytes; the checksums and the unused end of
    // the last chunk only add to that.
    return stored <= fileBytes && static_cast<hsize_t>(values) <= fileBytes / size &&
           stored >= static_cast<hsize_t>(values) * size;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writing

CheckpointWriter::CheckpointWriter(const std::string& path, const std::string& finalName,
                                   const CheckpointHeader& header)
    : path_(path), finalName_(finalName) {
    // Takes effect only before the library first starts up, so it leads. The library then does no
    // clean-up of its own at exit, and what has to reach the file must be closed here. Its
    // printing of errors is turned off too; hdf5FailureReason fetches the reason instead.
    H5dont_atexit();
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // Made anew: whatever had the name (a partial file, a link to another file) is unlinked, not
    // written through.
    std::remove(path.c_str());
    // Exclusive creation fails if the name is there again after the removal, instead of truncating
    // what it finds.
    file_ = H5Fcreate(path.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, H5P_DEFAULT);
    if (file_ < 0) fail();
    // CheckpointReader's constructor looks for each of these names, so the two lists must change
    // together.
    if (!textAttribute(file_, "format", kFormat) ||
        !scalarAttribute(file_, "format_version", kFormatVersion) ||
        !textAttribute(file_, "program", header.program) ||
        !textAttribute(file_, "case_sha256", header.caseDigest) ||
        !textAttribute(file_, "case_file", header.caseFile) ||
        !scalarAttribute(file_, "step", header.step) ||
        !scalarAttribute(file_, "steps", header.steps))
        fail();
}

CheckpointWriter::~CheckpointWriter() {
    // Reached with an open file only if neither close nor fail has run, as both set file_ to -1.
    if (file_ >= 0) H5Fclose(file_);
}

// Fetches the reason before closing the file, since a later library call would clear it. The
// partial file is removed, and the message gives the final name, the one a user knows.
void CheckpointWriter::fail() {
    const std::string why = hdf5FailureReason();
    if (file_ >= 0) H5Fclose(file_);
    file_ = -1;
    std::remove(path_.c_str());
    fatal("Error writing checkpoint file %s: %s. Exiting...\n", finalName_.c_str(), why.c_str());
}

void CheckpointWriter::beginWorld(const char* name, const World3D& world) {
    nx_ = world.NX, ny_ = world.NY, nz_ = world.NZ;
    // The chunk is a plane's cell count held between 256 and 65536: a 10 x 10 plane gives 256, 100
    // x 80 gives 8000, 300 x 300 gives 65536.
    listChunk = std::clamp<hsize_t>(static_cast<hsize_t>(nx_) * static_cast<hsize_t>(ny_), 256,
                                    65536);
    world_ = H5Gcreate2(file_, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (world_ < 0 || !scalarAttribute(world_, "NX", std::int64_t{nx_}) ||
        !scalarAttribute(world_, "NY", std::int64_t{ny_}) ||
        !scalarAttribute(world_, "NZ", std::int64_t{nz_}))
        fail();
    // z is the slowest dimension and x the fastest, so that a plane is one contiguous piece of the
    // dataset, in the order the fields have in a packed plane.
    const hsize_t dims[3] = {static_cast<hsize_t>(nz_), static_cast<hsize_t>(ny_),
                             static_cast<hsize_t>(nx_)};
    // One chunk is exactly one plane of one field. writePlane relies on it, as it hands over whole
    // chunks. A chunk dimension may not be 0, hence the lower bound of 1.
    const hsize_t chunk[3] = {1, std::max<hsize_t>(dims[1], 1), std::max<hsize_t>(dims[2], 1)};
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t properties = checkedProperties(3, chunk);
    if (space < 0 || properties < 0) fail();
    for (int k = 0; k < 6; ++k) {
        fields_[k] = H5Dcreate2(world_, kFieldNames[k], H5T_IEEE_F64LE, space, H5P_DEFAULT,
                                properties, H5P_DEFAULT);
        if (fields_[k] < 0) fail();
    }
    H5Pclose(properties);
    H5Sclose(space);
    // Three rows, one per axis, so outY and outZ must be as long as outX: probes at (1, 2, 3) and
    // (4, 5, 6) are stored as 1 4, 2 5, 3 6. Without probes the dataset is left out.
    if (!world.outX.empty()) {
        std::vector<std::int32_t> probes;
        for (const auto* axis : {&world.outX, &world.outY, &world.outZ})
            probes.insert(probes.end(), axis->begin(), axis->end());
        const hsize_t pd[2] = {3, world.outX.size()};
        const hid_t ps = H5Screate_simple(2, pd, nullptr);
        const hid_t d = H5Dcreate2(world_, "probes", H5T_STD_I32LE, ps, H5P_DEFAULT, H5P_DEFAULT,
                                   H5P_DEFAULT);
        if (ps < 0 || d < 0 ||
            H5Dwrite(d, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, probes.data()) < 0)
            fail();
        H5Dclose(d);
        H5Sclose(ps);
    }
    classes_.clear();
    // Every class with state gets its group, even if the world has no cell of it: the reader
    // expects the group and its lists regardless.
    for (MaterialIndex kind = 0; kind < kMaterialCount; ++kind) {
        const ClassStateShape shape = classStateShape(kind);
        if (!shape.any()) continue;
        CheckpointClassLists c;
        // The tables begin with 0, and each writePlane adds the end of its plane, which is also
        // the start of the next.
        c.firstCell = {0};
        c.firstPole = {0};
        c.kind = kind;
        c.shape = shape;
        // The type's own name becomes the group name, so renaming typeName would make existing
        // files unreadable to beginWorld of the reader.
        const char* className = withMaterial(kind, [&]<class T>() { return T::typeName; });
        c.group = H5Gcreate2(world_, className, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        if (c.group < 0) fail();
        c.cell = growingList(c.group, "cell", H5T_STD_I64LE);
        if (c.cell < 0) fail();
        if (shape.poleValues > 0 && (c.poles = growingList(c.group, "poles", H5T_STD_I32LE)) < 0)
            fail();
        for (std::size_t v = 0; v < shape.cellValues; ++v) {
            c.values.push_back(growingList(c.group, classStateNames(kind)[v], H5T_IEEE_F64LE));
            if (c.values.back() < 0) fail();
        }
        for (std::size_t v = 0; v < shape.poleValues; ++v) {
            c.poleValues.push_back(
                growingList(c.group, classPoleStateNames(kind)[v], H5T_IEEE_F64LE));
            if (c.poleValues.back() < 0) fail();
        }
        c.valueBuffers.resize(shape.cellValues);
        c.poleBuffers.resize(shape.poleValues);
        // The handles move along as plain integers; nothing closes them before endWorld does.
        classes_.push_back(std::move(c));
    }
}

// Forms a plane's six chunks as they will lie in the file: the values, then their checksum. It
// makes no library call and touches no member, so several threads can run it at once on different
// planes.
void CheckpointWriter::fieldChunks(const PlaneState& plane, std::size_t planeCells,
                                   std::vector<unsigned char>& chunks) {
    const std::size_t bytes = planeCells * sizeof(double);
    // For 1000 cells each chunk has 8000 bytes of values and 4 of checksum, 48024 bytes for the
    // six.
    chunks.resize(6 * (bytes + 4));
    for (int k = 0; k < 6; ++k) {
        unsigned char* chunk = chunks.data() + k * (bytes + 4);
        // The bytes are copied as they lie in memory, with no conversion on the way to the
        // little-endian dataset, so this relies on a little-endian host.
        std::memcpy(chunk, plane.data() + k * planeCells, bytes);
        const std::uint32_t sum = hdf5Fletcher32(chunk, bytes);
        // Lowest byte first, as the library's own filter stores it: 0x11223344 becomes 44 33 22
        // 11.
        for (int b = 0; b < 4; ++b) chunk[bytes + b] = static_cast<unsigned char>(sum >> (8 * b));
    }
}

// Must be called once for each plane, z rising from 0: the fields go to their place by z, but the
// cell lists are appended and the tables take the n-th call as plane n.
void CheckpointWriter::writePlane(std::int32_t z, const PlaneState& plane,
                                  const std::vector<unsigned char>& chunks) {
    const std::size_t planeCells = static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_);
    // Written past the library's filters: the checksums were formed with the values.
    if (chunks.empty()) fieldChunks(plane, planeCells, chunks_);
    // Chunks made beforehand by the caller must come from this same plane; with none given, those
    // just formed are used.
    const std::vector<unsigned char>& made = chunks.empty() ? chunks_ : chunks;
    const std::size_t chunkBytes = planeCells * sizeof(double) + 4;
    const hsize_t offset[3] = {static_cast<hsize_t>(z), 0, 0};
    // The filter mask 0 says that no filter was skipped, so that a later read checks the checksum
    // appended to the values.
    for (int k = 0; k < 6; ++k)
        if (H5Dwrite_chunk(fields_[k], H5P_DEFAULT, 0, offset, chunkBytes,
                           made.data() + k * chunkBytes) < 0)
            fail();
    // Past the fields the plane is read with one running index, class after class. No lengths
    // other than the counts in it mark where a section ends, so the order of the reads must match
    // the packing exactly.
    std::size_t at = 6 * planeCells;
    const std::int64_t planeStart = static_cast<std::int64_t>(planeCells) * z;
    for (CheckpointClassLists& c : classes_) {
        // Counts and places lie in the plane as doubles, which hold whole numbers exactly up to
        // 2^53.
        const auto n = static_cast<std::size_t>(plane[at++]);
        c.cellBuffer.clear();
        c.polesBuffer.clear();
        for (auto& b : c.valueBuffers) b.clear();
        for (auto& b : c.poleBuffers) b.clear();
        std::int64_t poles = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // The place within the plane becomes a number within the world: in planes of 100
            // cells, place 7 of plane 3 is stored as 307.
            c.cellBuffer.push_back(planeStart + static_cast<std::int64_t>(plane[at]));
            const auto p = static_cast<std::size_t>(plane[at + 1]);
            c.polesBuffer.push_back(static_cast<std::int32_t>(p));
            at += 2;
            for (auto& b : c.valueBuffers) b.push_back(plane[at++]);
            // Each pole list takes p values of this cell in turn; with p = 2 and three lists, six
            // values follow the cell's own. A cell without poles adds nothing and still has its 0
            // in polesBuffer.
            for (auto& b : c.poleBuffers) {
                b.insert(b.end(), plane.begin() + static_cast<std::ptrdiff_t>(at),
                         plane.begin() + static_cast<std::ptrdiff_t>(at + p));
                at += p;
            }
            poles += static_cast<std::int64_t>(p);
        }
        // After the first failure the remaining appends are skipped.
        bool ok = append(c.cell, c.cellBuffer);
        if (c.poles >= 0) ok = ok && append(c.poles, c.polesBuffer);
        for (std::size_t v = 0; v < c.values.size(); ++v)
            ok = ok && append(c.values[v], c.valueBuffers[v]);
        for (std::size_t v = 0; v < c.poleValues.size(); ++v)
            ok = ok && append(c.poleValues[v], c.poleBuffers[v]);
        if (!ok) fail();
        c.firstCell.push_back(c.firstCell.back() + static_cast<std::int64_t>(n));
        c.firstPole.push_back(c.firstPole.back() + poles);
    }
}

// Must follow the last plane: only now are the tables complete, with NZ + 1 entries each, and they
// are written in one go.
void CheckpointWriter::endWorld() {
    for (CheckpointClassLists& c : classes_) {
        if (!wholeList(c.group, "plane_first_cell", c.firstCell) ||
            !wholeList(c.group, "plane_first_pole", c.firstPole))
            fail();
        bool ok = H5Dclose(c.cell) >= 0 && (c.poles < 0 || H5Dclose(c.poles) >= 0);
        // The close is evaluated before ok, so a failed one does not keep the others from being
        // closed.
        for (const hid_t d : c.values) ok = H5Dclose(d) >= 0 && ok;
        for (const hid_t d : c.poleValues) ok = H5Dclose(d) >= 0 && ok;
        if (!ok || H5Gclose(c.group) < 0) fail();
    }
    classes_.clear();
    for (hid_t& d : fields_) {
        if (H5Dclose(d) < 0) fail();
        d = -1;
    }
    if (H5Gclose(world_) < 0) fail();
    world_ = -1;
}

void CheckpointWriter::writeSnapshotFrames(const std::vector<std::int64_t>& frames) {
    // No frames, no group; the reader takes a missing group as an empty list.
    if (frames.empty()) return;
    const hid_t group = H5Gcreate2(file_, "snapshots", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (group < 0 || !wholeList(group, "frames", frames) || H5Gclose(group) < 0) fail();
}

// The count is stored beside the values, so that the reader can tell a state of the wrong length
// from a whole one.
void CheckpointWriter::writeSpectra(std::int64_t steps, const std::vector<double>& state) {
    const hid_t group = H5Gcreate2(file_, "spectra", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (group < 0 || !scalarAttribute(group, "steps", steps) ||
        !scalarAttribute(group, "values", static_cast<std::int64_t>(state.size())))
        fail();
    // Growable, so that an empty state has a chunk shape too.
    const hsize_t values = state.size(), unlimited = H5S_UNLIMITED;
    // At least 1, as the library refuses a chunk of length 0; a state shorter than the limit gets
    // a chunk of just its size.
    const hsize_t chunk = std::clamp<hsize_t>(values, 1, kSpectraChunkValues);
    const hid_t space = H5Screate_simple(1, &values, &unlimited);
    const hid_t properties = checkedProperties(1, &chunk);
    const hid_t d = space >= 0 && properties >= 0
                        ? H5Dcreate2(group, "state", H5T_IEEE_F64LE, space, H5P_DEFAULT, properties,
                                     H5P_DEFAULT)
                        : -1;
    if (properties >= 0) H5Pclose(properties);
    if (d < 0) fail();
    // A chunk at a time, from the state itself: the library copies one chunk, never the whole.
    for (hsize_t first = 0; first < values; first += chunk) {
        // The last piece may be shorter: 10 values in chunks of 4 go as 4, 4 and 2.
        const hsize_t count = std::min(chunk, values - first);
        const hid_t memory = H5Screate_simple(1, &count, nullptr);
        const bool ok =
            memory >= 0 &&
            H5Sselect_hyperslab(space, H5S_SELECT_SET, &first, nullptr, &count, nullptr) >= 0 &&
            H5Dwrite(d, H5T_NATIVE_DOUBLE, memory, space, H5P_DEFAULT, state.data() + first) >= 0;
        if (!ok) fail();  // before any other call of the library, which would clear its reason
        H5Sclose(memory);
    }
    H5Sclose(space);
    if (H5Dclose(d) < 0 || H5Gclose(group) < 0) fail();
}

void CheckpointWriter::close() {
    // file_ is cleared before the close, so that the destructor cannot close the same handle
    // again.
    const hid_t file = file_;
    file_ = -1;
    // Closing writes out what the library still holds, so a full disk may show up only here. The
    // partial file is then removed, as in fail.
    if (H5Fclose(file) < 0) {
        file_ = -1;
        const std::string why = hdf5FailureReason();
        std::remove(path_.c_str());
        fatal("Error writing checkpoint file %s: %s. Exiting...\n", finalName_.c_str(),
              why.c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

CheckpointReader::CheckpointReader(const std::string& path) : path_(path) {
    // The same two settings as in the writer, since either class may be the first to use the
    // library.
    H5dont_atexit();
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // A result of 0 means another kind of file and a negative one that it could not be examined,
    // for instance because it is absent; both are reported alike.
    if (H5Fis_hdf5(path.c_str()) <= 0) damaged("it is not an HDF5 file");
    file_ = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file_ < 0) damaged(hdf5FailureReason());
    std::string format;
    std::int64_t version = 0;
    // Format and version come before the other attributes, so that a foreign file is named as such
    // and not as one that lacks an attribute.
    if (!readTextAttribute(file_, "format", format) || format != kFormat)
        damaged("it is not a tavrel checkpoint");
    // A file without the attribute is reported as version 0.
    if (!readAttribute(file_, "format_version", version) || version != kFormatVersion)
        damaged("its format version is " + std::to_string(version) + ", not " +
                std::to_string(kFormatVersion));
    if (!readTextAttribute(file_, "program", header_.program) ||
        !readTextAttribute(file_, "case_sha256", header_.caseDigest) ||
        !readTextAttribute(file_, "case_file", header_.caseFile) ||
        !readAttribute(file_, "step", header_.step) ||
        !readAttribute(file_, "steps", header_.steps))
        damaged("an attribute of its root group is missing");
}

CheckpointReader::~CheckpointReader() {
    // The spectra's dataset stays open after beginSpectra, so it is closed here, before the file.
    if (spectra_ >= 0) H5Dclose(spectra_);
    if (file_ >= 0) H5Fclose(file_);
}

// Does not return, so the code after a check may rely on what was checked.
void CheckpointReader::damaged(const std::string& what) { throw CheckpointUnusable{what}; }

// Checks shape, stored size and tables of the whole world before its first plane is read. Lengths
// found in the file are thus held against the file's own size before anything is allocated from
// them.
void CheckpointReader::beginWorld(const char* name, const World3D& world) {
    nx_ = world.NX, ny_ = world.NY, nz_ = world.NZ;
    const std::string where = std::string("group /") + name;
    if (H5Lexists(file_, name, H5P_DEFAULT) <= 0) damaged(where + " is missing");
    world_ = H5Gopen2(file_, name, H5P_DEFAULT);
    // -1 can match no world, should a value not be read.
    std::int64_t nx = -1, ny = -1, nz = -1;
    if (world_ < 0 || !readAttribute(world_, "NX", nx) || !readAttribute(world_, "NY", ny) ||
        !readAttribute(world_, "NZ", nz))
        damaged(where + " cannot be read");
    if (nx != nx_ || ny != ny_ || nz != nz_)
        damaged(where + " holds a world of " + std::to_string(nx) + " x " + std::to_string(ny) +
                " x " + std::to_string(nz) + " cells, not " + std::to_string(nx_) + " x " +
                std::to_string(ny_) + " x " + std::to_string(nz_));
    for (int k = 0; k < 6; ++k) {
        fields_[k] = H5Lexists(world_, kFieldNames[k], H5P_DEFAULT) > 0
                         ? H5Dopen2(world_, kFieldNames[k], H5P_DEFAULT)
                         : -1;
        if (fields_[k] < 0) damaged(where + "/" + kFieldNames[k] + " is missing");
        const hid_t space = H5Dget_space(fields_[k]);
        hsize_t dims[3] = {};
        // The number of dimensions is tested first, as dims has room for three.
        const bool fits = space >= 0 && H5Sget_simple_extent_ndims(space) == 3 &&
                          H5Sget_simple_extent_dims(space, dims, nullptr) == 3 &&
                          dims[0] == static_cast<hsize_t>(nz_) &&
                          dims[1] == static_cast<hsize_t>(ny_) &&
                          dims[2] == static_cast<hsize_t>(nx_);
        if (space >= 0) H5Sclose(space);
        if (!fits) damaged(where + "/" + kFieldNames[k] + " does not have the world's shape");
        if (!storedWhole(file_, fields_[k]))
            damaged(where + "/" + kFieldNames[k] + " lacks values it should hold");
    }
    classes_.clear();
    for (MaterialIndex kind = 0; kind < kMaterialCount; ++kind) {
        const ClassStateShape shape = classStateShape(kind);
        if (!shape.any()) continue;
        CheckpointClassLists c;
        c.kind = kind;
        c.shape = shape;
        const char* className = withMaterial(kind, [&]<class T>() { return T::typeName; });
        const std::string at = where + "/" + className;
        // Gives an open list whose values are all stored, or throws. It reads c.group when called,
        // so the group must be opened before its first use.
        auto open = [&](const char* list) {
            const hid_t d = H5Lexists(c.group, list, H5P_DEFAULT) > 0
                                ? H5Dopen2(c.group, list, H5P_DEFAULT)
                                : -1;
            if (d < 0) damaged(at + "/" + list + " is missing");
            if (!storedWhole(file_, d)) damaged(at + "/" + list + " lacks values it should hold");
            return d;
        };
        // The link is looked up before the group is opened, and c.group is set within the
        // condition.
        if (H5Lexists(world_, className, H5P_DEFAULT) <= 0 ||
            (c.group = H5Gopen2(world_, className, H5P_DEFAULT)) < 0)
            damaged(at + " is missing");
        c.cell = open("cell");
        if (shape.poleValues > 0) c.poles = open("poles");
        for (std::size_t v = 0; v < shape.cellValues; ++v)
            c.values.push_back(open(classStateNames(kind)[v]));
        for (std::size_t v = 0; v < shape.poleValues; ++v)
            c.poleValues.push_back(open(classPoleStateNames(kind)[v]));
        const hid_t firstCell = open("plane_first_cell"), firstPole = open("plane_first_pole");
        // The tables need NZ + 1 entries, and readRange fails when there are fewer.
        if (!readRange(firstCell, 0, nz_ + 1, c.firstCell) ||
            !readRange(firstPole, 0, nz_ + 1, c.firstPole))
            damaged(at + "/plane_first_cell or plane_first_pole cannot be read");
        H5Dclose(firstCell);
        H5Dclose(firstPole);
        // Tables that never fall make the counts in readPlane zero or more. That they stay within
        // the lists is left to readRange.
        for (std::int32_t z = 0; z < nz_; ++z)
            if (c.firstCell[z + 1] < c.firstCell[z] || c.firstPole[z + 1] < c.firstPole[z])
                damaged(at + "/plane_first_cell or plane_first_pole is not in order");
        c.valueBuffers.resize(shape.cellValues);
        c.poleBuffers.resize(shape.poleValues);
        classes_.push_back(std::move(c));
    }
}

// Rebuilds the packing that writePlane takes apart. Since every position comes from the tables,
// planes can be read in whatever order between beginWorld and endWorld.
void CheckpointReader::readPlane(std::int32_t z, PlaneState& plane) {
    const std::size_t planeCells = static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_);
    // Makes room for the fields only; the cell sections are appended behind them.
    plane.assign(6 * planeCells, 0.0);
    const hsize_t start[3] = {static_cast<hsize_t>(z), 0, 0};
    const hsize_t count[3] = {1, static_cast<hsize_t>(ny_), static_cast<hsize_t>(nx_)};
    const hid_t memory = H5Screate_simple(3, count, nullptr);
    for (int k = 0; k < 6; ++k) {
        const hid_t file = H5Dget_space(fields_[k]);
        // The read goes through the library's filters, so a chunk whose checksum does not match
        // its values fails here.
        const bool ok =
            file >= 0 &&
            H5Sselect_hyperslab(file, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
            H5Dread(fields_[k], H5T_NATIVE_DOUBLE, memory, file, H5P_DEFAULT,
                    plane.data() + k * planeCells) >= 0;
        // The reason before any other call of the library, which would clear it.
        const std::string why = ok ? std::string() : hdf5FailureReason();
        if (file >= 0) H5Sclose(file);
        if (!ok)
            damaged(std::string(kFieldNames[k]) + " of plane " + std::to_string(z) +
                    " cannot be read (" + why + ")");
    }
    H5Sclose(memory);
    const std::int64_t planeStart = static_cast<std::int64_t>(planeCells) * z;
    for (CheckpointClassLists& c : classes_) {
        // With a table of 0, 2, 2, 5, plane 2 starts at entry 2 and has 3 cells, while plane 1 has
        // none.
        const std::int64_t first = c.firstCell[z], n = c.firstCell[z + 1] - first;
        const std::int64_t firstPole = c.firstPole[z], poles = c.firstPole[z + 1] - firstPole;
        bool ok = readRange(c.cell, first, n, c.cellBuffer);
        if (c.poles >= 0)
            ok = ok && readRange(c.poles, first, n, c.polesBuffer);
        else
            c.polesBuffer.assign(static_cast<std::size_t>(n), 0);
        // Cell values share the range of the cell list, one per cell; pole values have their own
        // range, as a cell may have several poles or none.
        for (std::size_t v = 0; v < c.values.size(); ++v)
            ok = ok && readRange(c.values[v], first, n, c.valueBuffers[v]);
        for (std::size_t v = 0; v < c.poleValues.size(); ++v)
            ok = ok && readRange(c.poleValues[v], firstPole, poles, c.poleBuffers[v]);
        if (!ok) damaged("the cell state of plane " + std::to_string(z) + " cannot be read");
        plane.push_back(static_cast<double>(n));
        std::int64_t pole = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            // The reverse of the writer's sum: in planes of 100 cells, 307 in plane 3 is place 7.
            const std::int64_t place = c.cellBuffer[i] - planeStart;
            const std::int32_t p = c.polesBuffer[i];
            // A place outside the plane means that the list and its table disagree. The running
            // pole count is held against the plane's total before the insert below, which would
            // otherwise read past the buffers.
            if (place < 0 || place >= static_cast<std::int64_t>(planeCells) || p < 0 ||
                pole + p > poles)
                damaged("the cell state of plane " + std::to_string(z) + " does not fit it");
            plane.push_back(static_cast<double>(place));
            plane.push_back(p);
            for (const auto& b : c.valueBuffers) plane.push_back(b[i]);
            for (const auto& b : c.poleBuffers)
                plane.insert(plane.end(), b.begin() + pole, b.begin() + pole + p);
            pole += p;
        }
        // Poles left over are refused too: the cells' counts must add up to exactly what the table
        // gives the plane.
        if (pole != poles)
            damaged("the cell state of plane " + std::to_string(z) + " does not fit it");
    }
}

// Nothing was written, so the results of the closes are not looked at.
void CheckpointReader::endWorld() {
    for (CheckpointClassLists& c : classes_) {
        H5Dclose(c.cell);
        if (c.poles >= 0) H5Dclose(c.poles);
        for (const hid_t d : c.values) H5Dclose(d);
        for (const hid_t d : c.poleValues) H5Dclose(d);
        H5Gclose(c.group);
    }
    classes_.clear();
    for (hid_t& d : fields_) {
        H5Dclose(d);
        d = -1;
    }
    H5Gclose(world_);
    world_ = -1;
}

std::vector<std::int64_t> CheckpointReader::snapshotFrames() {
    std::vector<std::int64_t> frames;
    // Not damage: the writer makes no group when there are no frames.
    if (H5Lexists(file_, "snapshots", H5P_DEFAULT) <= 0) return frames;
    const hid_t d = H5Dopen2(file_, "snapshots/frames", H5P_DEFAULT);
    if (d < 0) damaged("/snapshots/frames cannot be read");
    const hid_t space = H5Dget_space(d);
    const hssize_t n = space >= 0 ? H5Sget_simple_extent_npoints(space) : -1;
    if (space >= 0) H5Sclose(space);
    if (n < 0 || !readRange(d, 0, n, frames)) damaged("/snapshots/frames cannot be read");
    H5Dclose(d);
    return frames;
}

// False when the file has no spectra, with steps and values untouched. When true, spectra_ is left
// open for readSpectra, and values tells the caller how much there is to read.
bool CheckpointReader::beginSpectra(std::int64_t& steps, std::uint64_t& values) {
    if (H5Lexists(file_, "spectra", H5P_DEFAULT) <= 0) return false;
    const hid_t group = H5Gopen2(file_, "spectra", H5P_DEFAULT);
    std::int64_t count = -1;
    const bool read =
        group >= 0 && readAttribute(group, "steps", steps) && readAttribute(group, "values", count);
    // The dataset keeps its own handle, so the group can be closed right after.
    spectra_ = read && H5Lexists(group, "state", H5P_DEFAULT) > 0
                   ? H5Dopen2(group, "state", H5P_DEFAULT)
                   : -1;
    if (group >= 0) H5Gclose(group);
    if (spectra_ < 0) damaged("group /spectra is incomplete");
    // Sums cannot cover more steps than the run had made: for a checkpoint after step 500, 0 to
    // 500 are accepted here.
    if (steps < 0 || steps > header_.step)
        damaged("/spectra counts " + std::to_string(steps) + " steps summed, not 0 to " +
                std::to_string(header_.step));
    const hid_t space = H5Dget_space(spectra_), type = H5Dget_type(spectra_);
    hsize_t size = 0;
    // The dataset's length must equal the count attribute, and the values must be 8-byte floating
    // point.
    const bool fits = space >= 0 && type >= 0 && H5Sget_simple_extent_ndims(space) == 1 &&
                      H5Sget_simple_extent_dims(space, &size, nullptr) == 1 && count >= 0 &&
                      size == static_cast<hsize_t>(count) && H5Tget_class(type) == H5T_FLOAT &&
                      H5Tget_size(type) == sizeof(double);
    if (space >= 0) H5Sclose(space);
    if (type >= 0) H5Tclose(type);
    if (!fits) damaged("/spectra/state does not hold the values its group counts");
    if (!storedWhole(file_, spectra_)) damaged("/spectra/state lacks values it should hold");
    values = spectraValues_ = size;
    return true;
}

// Reads a part of the state, so that a caller need not hold all of it. beginSpectra must have
// returned true before, and out needs room for count values.
void CheckpointReader::readSpectra(std::uint64_t first, std::uint64_t count, double* out) {
    // The message below names the last value as first + count - 1, which also needs a count above
    // 0.
    if (count == 0) return;
    const hsize_t start = first, n = count;
    const hid_t file = H5Dget_space(spectra_);
    const hid_t memory = H5Screate_simple(1, &n, nullptr);
    const bool ok = first + count <= spectraValues_ && file >= 0 && memory >= 0 &&
                    H5Sselect_hyperslab(file, H5S_SELECT_SET, &start, nullptr, &n, nullptr) >= 0 &&
                    H5Dread(spectra_, H5T_NATIVE_DOUBLE, memory, file, H5P_DEFAULT, out) >= 0;
    // Fetched before the dataspaces are closed, as those calls would clear it.
    const std::string why = ok ? std::string() : hdf5FailureReason();
    if (memory >= 0) H5Sclose(memory);
    if (file >= 0) H5Sclose(file);
    if (!ok)
        damaged("values " + std::to_string(first) + " to " + std::to_string(first + count - 1) +
                " of /spectra/state cannot be read (" + why + ")");
}
