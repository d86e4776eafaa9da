#include "input/matreader/Hdf5Emitter.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "input/matreader/ChildProtocol.hpp"
#include "input/matreader/ReadFailure.hpp"
#include "input/matreader/Text.hpp"

namespace matreader {

namespace {

// Same bound as for compressed v5 variables: deflate shrinks data at most this much.
constexpr std::uint64_t kMaxInflateRatio = 1032;

// Closes an HDF5 identifier when it goes out of scope.
class Id {
public:
    Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    ~Id() {
        if (id_ >= 0) close_(id_);
    }
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;
    operator hid_t() const { return id_; }
    bool valid() const { return id_ >= 0; }

private:
    hid_t id_;
    herr_t (*close_)(hid_t);
};

bool isNumericClass(const std::string& c) {
    static const char* const names[] = {"double", "single", "int8",  "uint8",  "int16",  "uint16",
                                        "int32",  "uint32", "int64", "uint64", "logical"};
    return std::find(std::begin(names), std::end(names), c) != std::end(names);
}

hid_t fixedText();

// Notes which of MATLAB's attributes an object has, and reads its class on the way: the
// attribute's size, known here, bounds what the read can write.
herr_t noteAttribute(hid_t object, const char* name, const H5A_info_t* info, void* data) {
    auto* found = static_cast<Hdf5Emitter::Attributes*>(data);
    if (std::strcmp(name, "MATLAB_class") == 0) {
        found->matlabClass = true;
        // Each stored string takes at least a byte: at most data_size strings of 256 bytes.
        static char text[256 * 256];
        if (info->data_size >= 1 && info->data_size < 256) {
            const hid_t attribute = H5Aopen(object, name, H5P_DEFAULT);
            if (attribute >= 0) {
                if (H5Aread(attribute, fixedText(), text) >= 0) {
                    found->className.assign(text, strnlen(text, 256));
                }
                H5Aclose(attribute);
            }
        }
    }
    if (std::strcmp(name, "MATLAB_empty") == 0) found->empty = true;
    if (std::strcmp(name, "MATLAB_sparse") == 0) found->sparse = true;
    if (std::strcmp(name, "MATLAB_fields") == 0) found->fields = true;
    return 0;
}

// Memory types made once: the library spends more on each call than on the reads themselves.
hid_t fixedText() {
    static const hid_t type = [] {
        hid_t t = H5Tcopy(H5T_C_S1);
        H5Tset_size(t, 256);
        H5Tset_strpad(t, H5T_STR_NULLTERM);
        return t;
    }();
    return type;
}
hid_t namesAsStrings() {
    static const hid_t type = [] {
        hid_t character = H5Tcopy(H5T_C_S1);
        H5Tset_size(character, 1);
        return H5Tvlen_create(character);
    }();
    return type;
}
hid_t namesAsBytes() {
    static const hid_t type = H5Tvlen_create(H5T_NATIVE_CHAR);
    return type;
}

// A string attribute's text (at most 255 bytes, which MATLAB's class names are), empty when it
// cannot be read as a single fixed-length string.
std::string textAttribute(hid_t object, const char* name) {
    Id attribute(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    if (!attribute.valid()) return "";
    Id space(H5Aget_space(attribute), H5Sclose);
    if (H5Sget_simple_extent_npoints(space) != 1) return "";
    char text[256];
    if (H5Aread(attribute, fixedText(), text) < 0) return "";
    return std::string(text, strnlen(text, sizeof text));
}

long long integerAttribute(hid_t object, const char* name) {
    Id attribute(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    if (!attribute.valid()) return 0;
    Id space(H5Aget_space(attribute), H5Sclose);
    long long value = 0;
    if (H5Sget_simple_extent_npoints(space) != 1 ||
        H5Aread(attribute, H5T_NATIVE_LLONG, &value) < 0) {
        return 0;
    }
    return value;
}

// The field names of a struct group in MATLAB's order, from its MATLAB_fields attribute or, when
// that is missing, its member links.
std::vector<std::string> fieldNames(hid_t group, bool hasFieldsAttribute) {
    std::vector<std::string> names;
    if (hasFieldsAttribute) {
        Id attribute(H5Aopen(group, "MATLAB_fields", H5P_DEFAULT), H5Aclose);
        Id space(H5Aget_space(attribute), H5Sclose);
        const hssize_t count = H5Sget_simple_extent_npoints(space);
        if (count >= 0 && count <= protocol::kMaxFields) {
            // MATLAB stores each name as a sequence of one-byte strings; some writers use bytes.
            std::vector<hvl_t> raw(static_cast<std::size_t>(count));
            hid_t memoryType = namesAsStrings();
            if (H5Aread(attribute, memoryType, raw.data()) < 0) {
                memoryType = namesAsBytes();
                if (H5Aread(attribute, memoryType, raw.data()) < 0) memoryType = -1;
            }
            if (memoryType >= 0) {
                for (const hvl_t& item : raw) {
                    const std::size_t length =
                        std::min<std::size_t>(item.len, protocol::kMaxNameLength);
                    names.emplace_back(static_cast<const char*>(item.p), item.p ? length : 0);
                }
                H5Dvlen_reclaim(memoryType, space, H5P_DEFAULT, raw.data());
                return names;
            }
        }
    }
    H5G_info_t info;
    if (H5Gget_info(group, &info) < 0 || info.nlinks > protocol::kMaxFields) return names;
    for (hsize_t i = 0; i < info.nlinks; ++i) {
        char name[protocol::kMaxNameLength + 1] = {};
        const ssize_t n = H5Lget_name_by_idx(group, ".", H5_INDEX_NAME, H5_ITER_INC, i, name,
                                             sizeof name, H5P_DEFAULT);
        if (n > 0) names.emplace_back(name, std::min<std::size_t>(n, protocol::kMaxNameLength));
    }
    return names;
}

// Widens count values of one native type to double.
using Widen = void (*)(const unsigned char* raw, std::size_t count, double* out);

template <typename T>
void widenFrom(const unsigned char* raw, std::size_t count, double* out) {
    for (std::size_t i = 0; i < count; ++i) {
        T value;
        std::memcpy(&value, raw + i * sizeof(T), sizeof(T));
        out[i] = static_cast<double>(value);
    }
}

// The widening for a native memory type, or null for a type that is not a plain number.
Widen widenerOf(hid_t type) {
    const std::size_t size = H5Tget_size(type);
    if (H5Tget_class(type) == H5T_FLOAT) {
        if (size == sizeof(float)) return widenFrom<float>;
        if (size == sizeof(double)) return widenFrom<double>;
        return nullptr;
    }
    const bool sign = H5Tget_sign(type) == H5T_SGN_2;
    switch (size) {
        case 1:
            return sign ? widenFrom<std::int8_t> : widenFrom<std::uint8_t>;
        case 2:
            return sign ? widenFrom<std::int16_t> : widenFrom<std::uint16_t>;
        case 4:
            return sign ? widenFrom<std::int32_t> : widenFrom<std::uint32_t>;
        case 8:
            return sign ? widenFrom<std::int64_t> : widenFrom<std::uint64_t>;
        default:
            return nullptr;
    }
}

}  // namespace

void Hdf5Emitter::fail(const std::string& what) const { damaged(path_.describe() + ": " + what); }

void Hdf5Emitter::run(const std::string& path, const std::string& name) {
    path_.setVariable(name);
    try {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        // The library keeps freed blocks on lists of its own; without limits they grow with
        // every object opened.
        H5set_free_list_limits(1 << 20, 1 << 20, 1 << 20, 1 << 20, 4 << 20, 1 << 20);
        // Each object is read once: its metadata can leave the cache as soon as it is closed.
        Id access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
        H5Pset_evict_on_close(access, 1);
        // A small cache of fixed size: nothing is read twice, and closing an object costs time
        // in proportion to the cache.
        H5AC_cache_config_t cache;
        cache.version = H5AC__CURR_CACHE_CONFIG_VERSION;
        H5Pget_mdc_config(access, &cache);
        cache.set_initial_size = 1;
        cache.initial_size = cache.min_size = cache.max_size = 1 << 20;
        cache.incr_mode = H5C_incr__off;
        cache.flash_incr_mode = H5C_flash_incr__off;
        cache.decr_mode = H5C_decr__off;
        H5Pset_mdc_config(access, &cache);
        // A streamed dataset is read by slabs of whole chunks; its chunks that a slab crosses stay
        // cached until the next slab has used them too.
        if (streamed_) H5Pset_cache(access, 0, 12421, std::size_t{64} << 20, 1.0);
        Id file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, access), H5Fclose);
        if (!file.valid()) damaged("the HDF5 library cannot open it");
        if (name.empty()) return list(file);
        // Variable names are plain identifiers: anything else is not a variable of the file.
        const bool plain =
            !name.empty() && name[0] != '#' && name.find_first_of("/.") == std::string::npos;
        if (!plain || H5Lexists(file, name.c_str(), H5P_DEFAULT) <= 0) {
            out_.value(protocol::absent);
            out_.value(protocol::end);
            return;
        }
        Id object(H5Oopen(file, name.c_str(), H5P_DEFAULT), H5Oclose);
        if (!object.valid()) fail("the HDF5 library cannot open it");
        out_.value(protocol::found);
        if (share_.workers > 1) {
            // A share of a parallel walk: the variable was a cell array when the walk began.
            if (H5Iget_type(object) != H5I_DATASET ||
                textAttribute(object, "MATLAB_class") != "cell") {
                fail("it is no longer a cell array");
            }
            emitCell(object, 0);
        } else if (streamed_) {
            emitStreamed(object);
        } else {
            emit(object, 0);
        }
        out_.value(protocol::end);
    } catch (const ReadFailure& failure) {
        out_.value(failure.kind == ReadFailure::Kind::damaged ? protocol::damagedMark
                                                              : protocol::refusedMark);
        out_.text(failure.what);
    } catch (const std::bad_alloc&) {
        out_.value(protocol::damagedMark);
        out_.text(path_.describe() + ": reading it needs more memory than the reader allows");
    }
}

void Hdf5Emitter::list(hid_t file) {
    H5G_info_t info;
    if (H5Gget_info(file, &info) < 0 || info.nlinks > protocol::kMaxFields) {
        damaged("its list of variables is unreadable");
    }
    std::vector<std::string> names;
    for (hsize_t i = 0; i < info.nlinks; ++i) {
        char name[protocol::kMaxNameLength + 1] = {};
        const ssize_t n = H5Lget_name_by_idx(file, ".", H5_INDEX_NAME, H5_ITER_INC, i, name,
                                             sizeof name, H5P_DEFAULT);
        // MATLAB's own groups (#refs#, #subsystem#) are not variables.
        if (n > 0 && name[0] != '#') names.emplace_back(name);
    }
    out_.value(protocol::list);
    out_.value(static_cast<std::uint32_t>(names.size()));
    for (const std::string& n : names) out_.text(n);
    out_.value(protocol::end);
}

void Hdf5Emitter::header(std::uint8_t mark, const std::string& className,
                         const std::vector<std::size_t>& dims) {
    out_.value(mark);
    out_.text(className);
    out_.value(static_cast<std::uint32_t>(dims.size()));
    for (std::size_t d : dims) out_.value(static_cast<std::uint64_t>(d));
}

void Hdf5Emitter::emit(hid_t object, int depth) {
    // One pass over the attributes says which of MATLAB's are there; only those are opened.
    Attributes attributes;
    H5Aiterate2(object, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, noteAttribute, &attributes);
    emitWith(object, attributes, depth);
}

void Hdf5Emitter::emitWith(hid_t object, const Attributes& attributes, int depth) {
    if (depth > V5Parser::kMaxDepth) {
        refused(path_.describe() + " nests arrays more than " +
                std::to_string(V5Parser::kMaxDepth) + " levels deep");
    }
    const std::string& matlabClass = attributes.className;
    switch (H5Iget_type(object)) {
        case H5I_DATASET:
            return emitDataset(object, matlabClass, attributes, depth);
        case H5I_GROUP:
            return emitGroup(object, matlabClass, attributes, depth);
        default:
            fail("an object that is neither a dataset nor a group stands where an array belongs");
    }
}

std::size_t Hdf5Emitter::datasetDims(hid_t dataset, std::vector<std::size_t>& dims) {
    Id space(H5Dget_space(dataset), H5Sclose);
    const int rank = H5Sget_simple_extent_ndims(space);
    if (rank < 0 || rank > static_cast<int>(protocol::kMaxRank))
        fail("its dataspace is unreadable");
    hsize_t extents[protocol::kMaxRank];
    H5Sget_simple_extent_dims(space, extents, nullptr);
    dims.assign(static_cast<std::size_t>(std::max(rank, 2)), 1);
    std::size_t numel = 1;
    for (int i = 0; i < rank; ++i) {
        dims[static_cast<std::size_t>(rank - 1 - i)] = extents[i];
        if (__builtin_mul_overflow(numel, static_cast<std::size_t>(extents[i]), &numel)) {
            fail("the dimensions multiply beyond any addressable size");
        }
    }
    return numel;
}

void Hdf5Emitter::checkStorage(hid_t dataset, std::size_t count, std::size_t size) {
    std::size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) fail("its size overflows");
    const std::uint64_t stored = H5Dget_storage_size(dataset);
    if (bytes > stored * kMaxInflateRatio + 4096) {
        fail("it declares " + std::to_string(count) + " values but stores only " +
             std::to_string(stored) + " bytes");
    }
}

void Hdf5Emitter::emitDataset(hid_t dataset, const std::string& matlabClass,
                              const Attributes& attributes, int depth) {
    if (attributes.empty && integerAttribute(dataset, "MATLAB_empty") != 0) {
        return emitEmpty(dataset, matlabClass);
    }
    if (matlabClass == "cell") return emitCell(dataset, depth);
    if (matlabClass == "char") return emitText(dataset);
    if (isNumericClass(matlabClass)) return emitNumeric(dataset, matlabClass);
    if (matlabClass.empty()) fail("a dataset without a MATLAB class stands where an array belongs");
    std::vector<std::size_t> dims;
    datasetDims(dataset, dims);
    emitKindOnly(matlabClass == "string" ? ArrayKind::opaque : ArrayKind::object, matlabClass,
                 dims);
}

void Hdf5Emitter::emitKindOnly(ArrayKind kind, const std::string& className,
                               const std::vector<std::size_t>& dims) {
    out_.value(protocol::kindOnly);
    out_.value(static_cast<std::uint8_t>(kind));
    out_.text(className);
    out_.value(static_cast<std::uint32_t>(dims.size()));
    for (std::size_t d : dims) out_.value(static_cast<std::uint64_t>(d));
}

void Hdf5Emitter::emitEmpty(hid_t dataset, const std::string& matlabClass) {
    // An empty array stores its dimensions as its data.
    Id space(H5Dget_space(dataset), H5Sclose);
    const hssize_t rank = H5Sget_simple_extent_npoints(space);
    if (rank < 1 || rank > static_cast<hssize_t>(protocol::kMaxRank)) {
        fail("an empty array's dimensions are unreadable");
    }
    std::uint64_t extents[protocol::kMaxRank];
    if (H5Dread(dataset, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, extents) < 0) {
        fail("an empty array's dimensions are unreadable");
    }
    std::vector<std::size_t> dims(static_cast<std::size_t>(std::max<hssize_t>(rank, 2)), 1);
    bool empty = false;
    for (hssize_t i = 0; i < rank; ++i) {
        dims[static_cast<std::size_t>(i)] = extents[i];
        empty = empty || extents[i] == 0;
    }
    // A struct without fields is marked empty whatever its dimensions: it holds no values.
    if (!empty && matlabClass != "struct") fail("an array marked empty has no zero dimension");
    if (matlabClass == "cell") {
        header(protocol::cell, "cell", dims);
    } else if (matlabClass == "struct") {
        header(protocol::structure, "struct", dims);
        out_.value<std::uint32_t>(0);
    } else if (matlabClass == "char") {
        header(protocol::text, "char", dims);
        out_.value<std::uint64_t>(0);
    } else {
        header(protocol::numeric, isNumericClass(matlabClass) ? matlabClass : "double", dims);
        out_.value<std::uint64_t>(0);
    }
}

void Hdf5Emitter::emitNumeric(hid_t dataset, const std::string& matlabClass) {
    Id type(H5Dget_type(dataset), H5Tclose);
    const H5T_class_t typeClass = H5Tget_class(type);
    std::vector<std::size_t> dims;
    const std::size_t numel = datasetDims(dataset, dims);
    if (typeClass == H5T_COMPOUND) return emitKindOnly(ArrayKind::complex, matlabClass, dims);
    if (typeClass != H5T_INTEGER && typeClass != H5T_FLOAT) fail("its data are not numbers");
    checkStorage(dataset, numel, H5Tget_size(type));
    std::vector<double> values(numel);
    if (numel > 0 &&
        H5Dread(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0) {
        fail("its data cannot be read");
    }
    header(protocol::numeric, matlabClass, dims);
    out_.value<std::uint64_t>(numel);
    out_.bytes(values.data(), numel * sizeof(double));
}

void Hdf5Emitter::emitStreamed(hid_t object) {
    Attributes attributes;
    H5Aiterate2(object, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, noteAttribute, &attributes);
    // Empty arrays, complex numbers and everything that is not numbers go the usual way.
    if (H5Iget_type(object) != H5I_DATASET || attributes.empty ||
        !isNumericClass(attributes.className)) {
        return emitWith(object, attributes, 0);
    }
    Id type(H5Dget_type(object), H5Tclose);
    const H5T_class_t typeClass = H5Tget_class(type);
    if (typeClass != H5T_INTEGER && typeClass != H5T_FLOAT) return emitWith(object, attributes, 0);
    std::vector<std::size_t> dims;
    const std::size_t numel = datasetDims(object, dims);
    checkStorage(object, numel, H5Tget_size(type));
    header(protocol::streamed, attributes.className, dims);
    out_.value<std::uint64_t>(numel);
    if (numel > 0) streamSlabs(object, numel);
}

// Reads the dataset in storage order by hyperslabs of about kSlab values: the leading dimensions
// (the slowest) one index at a time, one dimension in runs of rows, the rest whole. With a chunked
// layout the runs are whole chunks thick, so that no chunk is inflated twice for one slab.
void Hdf5Emitter::streamSlabs(hid_t dataset, std::size_t numel) {
    constexpr std::size_t kSlab = 1 << 16;
    Id space(H5Dget_space(dataset), H5Sclose);
    const int rank = H5Sget_simple_extent_ndims(space);
    hsize_t extents[protocol::kMaxRank];
    H5Sget_simple_extent_dims(space, extents, nullptr);
    if (rank == 0) extents[0] = 1;
    const int dims = std::max(rank, 1);
    int split = dims - 1;
    std::size_t inner = 1;  // values in one index of dimension split
    while (split > 0 && inner * extents[split] <= kSlab) inner *= extents[split--];
    hsize_t rows = std::clamp<hsize_t>(kSlab / inner, 1, extents[split]);
    Id create(H5Dget_create_plist(dataset), H5Pclose);
    hsize_t chunk[protocol::kMaxRank];
    if (rank > 0 && H5Pget_layout(create) == H5D_CHUNKED &&
        H5Pget_chunk(create, rank, chunk) == rank && chunk[split] > 0 &&
        chunk[split] * inner <= 16 * kSlab) {
        rows = std::min<hsize_t>(std::max<hsize_t>(rows / chunk[split], 1) * chunk[split],
                                 extents[split]);
    }
    // Read in the dataset's own type and widened here: the library's conversion to double costs
    // several times the read itself.
    Id stored(H5Dget_type(dataset), H5Tclose);
    Id memoryType(H5Tget_native_type(stored, H5T_DIR_ASCEND), H5Tclose);
    const Widen widen = widenerOf(memoryType);
    const std::size_t width = H5Tget_size(memoryType);
    if (widen == nullptr) fail("its numbers are of a type that is not read");
    std::vector<unsigned char> raw(static_cast<std::size_t>(rows) * inner * width);
    std::vector<double> values(static_cast<std::size_t>(rows) * inner);
    hsize_t start[protocol::kMaxRank] = {};
    hsize_t count[protocol::kMaxRank];
    std::copy(extents, extents + dims, count);
    for (int d = 0; d < split; ++d) count[d] = 1;
    std::size_t sent = 0;
    while (sent < numel) {
        count[split] = std::min(rows, extents[split] - start[split]);
        const hsize_t n = count[split] * inner;
        Id fileSpace(H5Scopy(space), H5Sclose);
        // The memory space has the selection's own shape: with any other the library maps
        // every element to its chunk one at a time.
        Id memorySpace(
            rank > 0 ? H5Screate_simple(rank, count, nullptr) : H5Screate_simple(1, &n, nullptr),
            H5Sclose);
        if (rank > 0)
            H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr);
        if (H5Dread(dataset, memoryType, memorySpace, fileSpace, H5P_DEFAULT, raw.data()) < 0)
            fail("its data cannot be read");
        widen(raw.data(), static_cast<std::size_t>(n), values.data());
        out_.bytes(values.data(), n * sizeof(double));
        sent += n;
        // The next slab: further along dimension split, or on to the next leading index.
        start[split] += count[split];
        for (int d = split; d > 0 && start[d] == extents[d]; --d) {
            start[d] = 0;
            ++start[d - 1];
        }
    }
}

void Hdf5Emitter::emitText(hid_t dataset) {
    Id type(H5Dget_type(dataset), H5Tclose);
    if (H5Tget_class(type) != H5T_INTEGER) fail("its characters are not stored as integers");
    const std::size_t width = H5Tget_size(type);
    std::vector<std::size_t> dims;
    const std::size_t numel = datasetDims(dataset, dims);
    checkStorage(dataset, numel, width);
    std::string text;
    if (numel > 0) {
        if (width == 1) {
            std::vector<unsigned char> bytes(numel);
            if (H5Dread(dataset, H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data()) <
                0) {
                fail("its characters cannot be read");
            }
            appendSingleByteText(text, bytes.data(), numel);
        } else if (width == 2) {
            std::u16string units(numel, u'\0');
            if (H5Dread(dataset, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, units.data()) <
                0) {
                fail("its characters cannot be read");
            }
            appendUtf16(text, units.data(), numel);
        } else {
            std::vector<std::uint32_t> points(numel);
            if (H5Dread(dataset, H5T_NATIVE_UINT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, points.data()) <
                0) {
                fail("its characters cannot be read");
            }
            for (std::uint32_t c : points) appendUtf8(text, c);
        }
    }
    header(protocol::text, "char", dims);
    out_.value<std::uint64_t>(text.size());
    out_.bytes(text.data(), text.size());
}

std::vector<hobj_ref_t> Hdf5Emitter::references(hid_t dataset, std::size_t count) {
    Id type(H5Dget_type(dataset), H5Tclose);
    if (H5Tget_class(type) != H5T_REFERENCE) fail("its elements are not object references");
    checkStorage(dataset, count, sizeof(hobj_ref_t));
    std::vector<hobj_ref_t> refs(count);
    if (count > 0 &&
        H5Dread(dataset, H5T_STD_REF_OBJ, H5S_ALL, H5S_ALL, H5P_DEFAULT, refs.data()) < 0) {
        fail("its references cannot be read");
    }
    return refs;
}

void Hdf5Emitter::emitCell(hid_t dataset, int depth) {
    std::vector<std::size_t> dims;
    const std::size_t numel = datasetDims(dataset, dims);
    Id type(H5Dget_type(dataset), H5Tclose);
    if (H5Tget_class(type) != H5T_REFERENCE) fail("its elements are not object references");
    checkStorage(dataset, numel, sizeof(hobj_ref_t));
    // A share of a parallel walk sends its elements only; the parent has the header already.
    if (depth > 0 || share_.workers <= 1) header(protocol::cell, "cell", dims);
    const bool shared = depth == 0 && share_.workers > 1;
    // The references are read a slab of the slowest dimension at a time, so that a huge cell
    // array never needs all of them at once.
    Id space(H5Dget_space(dataset), H5Sclose);
    const int rank = H5Sget_simple_extent_ndims(space);
    hsize_t extents[protocol::kMaxRank];
    H5Sget_simple_extent_dims(space, extents, nullptr);
    const hsize_t outer = rank > 0 ? extents[0] : 1;
    const std::size_t slab = outer == 0 ? 0 : numel / outer;
    const hsize_t perRead = std::max<hsize_t>(1, (1 << 16) / std::max<std::size_t>(slab, 1));
    std::vector<hobj_ref_t> refs;
    std::size_t index = 0;
    for (hsize_t first = 0; first < outer && slab > 0; first += perRead) {
        const hsize_t rows = std::min(perRead, outer - first);
        hsize_t start[protocol::kMaxRank] = {first};
        hsize_t count[protocol::kMaxRank];
        std::copy(extents, extents + rank, count);
        count[0] = rows;
        Id fileSpace(H5Scopy(space), H5Sclose);
        const hsize_t n = rows * slab;
        // The memory space has the selection's own shape: with any other the library maps
        // every element to its chunk one at a time.
        Id memorySpace(
            rank > 0 ? H5Screate_simple(rank, count, nullptr) : H5Screate_simple(1, &n, nullptr),
            H5Sclose);
        refs.resize(n);
        if (rank > 0)
            H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr);
        if (H5Dread(dataset, H5T_STD_REF_OBJ, memorySpace, fileSpace, H5P_DEFAULT, refs.data()) <
            0) {
            fail("its references cannot be read");
        }
        for (const hobj_ref_t& ref : refs) {
            const std::size_t j = index++;
            if (shared && (j / share_.chunk) % share_.workers != share_.worker) continue;
            path_.pushCellElement(j);
            Id element(H5Rdereference2(dataset, H5P_DEFAULT, H5R_OBJECT, &ref), H5Oclose);
            if (!element.valid()) fail("its reference points to no object");
            emit(element, depth + 1);
            path_.pop();
        }
    }
}

void Hdf5Emitter::emitGroup(hid_t group, const std::string& matlabClass,
                            const Attributes& attributes, int depth) {
    if (attributes.sparse) {
        // A sparse matrix keeps its row count as the attribute; the column count is not needed.
        return emitKindOnly(ArrayKind::sparse, "sparse", {0, 0});
    }
    if (matlabClass != "struct") {
        return emitKindOnly(ArrayKind::object, matlabClass.empty() ? "object" : matlabClass,
                            {1, 1});
    }
    const std::vector<std::string> fields = fieldNames(group, attributes.fields);
    // A struct array keeps each field as a dataset of references, one per element, with no
    // MATLAB class of its own; a 1-by-1 struct keeps the values themselves.
    std::unique_ptr<Id> first;
    Attributes firstAttributes;
    if (!fields.empty()) {
        first = std::make_unique<Id>(H5Oopen(group, fields[0].c_str(), H5P_DEFAULT), H5Oclose);
        if (first->valid()) {
            H5Aiterate2(*first, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, noteAttribute,
                        &firstAttributes);
        }
        if (first->valid() && !firstAttributes.matlabClass && H5Iget_type(*first) == H5I_DATASET) {
            Id type(H5Dget_type(*first), H5Tclose);
            if (H5Tget_class(type) == H5T_REFERENCE) {
                first.reset();
                return emitStructArray(group, fields, depth);
            }
        }
    }
    header(protocol::structure, "struct", {1, 1});
    out_.value<std::uint32_t>(static_cast<std::uint32_t>(fields.size()));
    for (const std::string& f : fields) out_.text(f);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        path_.pushField(&fields[i], 0, 1);
        if (i == 0) {
            if (!first->valid()) fail("the field is missing");
            emitWith(*first, firstAttributes, depth + 1);
        } else {
            Id value(H5Oopen(group, fields[i].c_str(), H5P_DEFAULT), H5Oclose);
            if (!value.valid()) fail("the field is missing");
            emit(value, depth + 1);
        }
        path_.pop();
    }
}

void Hdf5Emitter::emitStructArray(hid_t group, const std::vector<std::string>& fields, int depth) {
    std::vector<std::size_t> dims;
    std::size_t numel = 0;
    std::vector<std::vector<hobj_ref_t>> refs(fields.size());
    std::vector<std::unique_ptr<Id>> datasets;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        path_.pushField(&fields[f], 0, 1);
        datasets.push_back(
            std::make_unique<Id>(H5Dopen2(group, fields[f].c_str(), H5P_DEFAULT), H5Dclose));
        if (!datasets.back()->valid()) fail("the field is not a dataset of references");
        std::vector<std::size_t> fieldDims;
        const std::size_t n = datasetDims(*datasets.back(), fieldDims);
        if (f == 0) dims = fieldDims, numel = n;
        if (fieldDims != dims) fail("the field's dimensions differ from the struct array's");
        refs[f] = references(*datasets.back(), n);
        path_.pop();
    }
    header(protocol::structure, "struct", dims);
    out_.value<std::uint32_t>(static_cast<std::uint32_t>(fields.size()));
    for (const std::string& f : fields) out_.text(f);
    for (std::size_t e = 0; e < numel; ++e) {
        for (std::size_t f = 0; f < fields.size(); ++f) {
            path_.pushField(&fields[f], e, numel);
            Id value(H5Rdereference2(*datasets[f], H5P_DEFAULT, H5R_OBJECT, &refs[f][e]), H5Oclose);
            if (!value.valid()) fail("its reference points to no object");
            emit(value, depth + 1);
            path_.pop();
        }
    }
}

}  // namespace matreader
