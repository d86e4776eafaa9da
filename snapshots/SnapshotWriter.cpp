#include "snapshots/SnapshotWriter.hpp"

#include <hdf5.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "common/Fatal.hpp"
#include "snapshots/SnapshotComponents.hpp"
#include "world/World3D.hpp"

static_assert(std::is_same_v<hid_t, std::int64_t>);

namespace {

// The open file, for the handler that closes it when a fatal message ends the run.
hid_t gOpenFile = -1;

void closeOpenFileAtExit() {
    // Nothing can be reported any more: the run is ending with status 1 already.
    if (gOpenFile >= 0) H5Fclose(gOpenFile);
    gOpenFile = -1;
}

// Why the library's last call failed: the system's reason where the library passes one on (a
// full disk, a file-size limit, a missing folder), else its own innermost description.
std::string reason() {
    std::string found;
    auto visit = [](unsigned, const H5E_error2_t* e, void* data) -> herr_t {
        auto& out = *static_cast<std::string*>(data);
        const std::string description = e->desc != nullptr ? e->desc : "";
        const std::string mark = "error message = '";
        const std::size_t at = description.find(mark);
        if (at != std::string::npos) {
            const std::size_t from = at + mark.size();
            out = description.substr(from, description.find('\'', from) - from);
            return 1;  // the system's reason: stop here
        }
        if (out.empty()) out = description.substr(0, description.find_first_of(":,\n"));
        return 0;
    };
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, visit, &found);
    return found.empty() ? "the HDF5 library failed" : found;
}

[[noreturn]] void failWriting() {
    fatal("Error writing snapshot file %s: %s. Exiting...\n", SnapshotWriter::kFileName,
          reason().c_str());
}

hid_t checked(hid_t id) {
    if (id < 0) failWriting();
    return id;
}
void check(herr_t status) {
    if (status < 0) failWriting();
}

// An identifier closed by its own close function when it goes out of scope, the result checked.
class Scoped {
public:
    Scoped(hid_t id, herr_t (*close)(hid_t)) : id_(checked(id)), close_(close) {}
    ~Scoped() noexcept(false) { check(close_(id_)); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    operator hid_t() const { return id_; }

private:
    hid_t id_;
    herr_t (*close_)(hid_t);
};

hid_t simpleSpace(std::initializer_list<hsize_t> dims) {
    const std::vector<hsize_t> d(dims);
    return H5Screate_simple(static_cast<int>(d.size()), d.data(), nullptr);
}

void attribute(hid_t owner, const char* name, hid_t fileType, hid_t memoryType, hid_t space,
               const void* values) {
    Scoped a(H5Acreate2(owner, name, fileType, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    check(H5Awrite(a, memoryType, values));
}

void textAttribute(hid_t owner, const char* name, const std::string& text) {
    Scoped type(H5Tcopy(H5T_C_S1), H5Tclose);
    check(H5Tset_size(type, H5T_VARIABLE));
    check(H5Tset_cset(type, H5T_CSET_UTF8));
    Scoped space(H5Screate(H5S_SCALAR), H5Sclose);
    const char* value = text.c_str();
    attribute(owner, name, type, type, space, &value);
}

void integerAttribute(hid_t owner, const char* name, std::int64_t value) {
    Scoped space(H5Screate(H5S_SCALAR), H5Sclose);
    attribute(owner, name, H5T_STD_I64LE, H5T_NATIVE_INT64, space, &value);
}

void realAttribute(hid_t owner, const char* name, double value) {
    Scoped space(H5Screate(H5S_SCALAR), H5Sclose);
    attribute(owner, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, space, &value);
}

template <class T>
void tripleAttribute(hid_t owner, const char* name, const std::array<T, 3>& values) {
    Scoped space(simpleSpace({3}), H5Sclose);
    if constexpr (std::is_same_v<T, double>) {
        attribute(owner, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, space, values.data());
    } else {
        const std::array<std::int64_t, 3> wide{values[0], values[1], values[2]};
        attribute(owner, name, H5T_STD_I64LE, H5T_NATIVE_INT64, space, wide.data());
    }
}

// A one-dimensional dataset written whole.
template <class T>
void vectorDataset(hid_t group, const char* name, const std::vector<T>& values) {
    const bool integer = std::is_same_v<T, std::int64_t>;
    Scoped space(simpleSpace({values.size()}), H5Sclose);
    Scoped d(H5Dcreate2(group, name, integer ? H5T_STD_I64LE : H5T_IEEE_F64LE, space, H5P_DEFAULT,
                        H5P_DEFAULT, H5P_DEFAULT),
             H5Dclose);
    check(H5Dwrite(d, integer ? H5T_NATIVE_INT64 : H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                   values.data()));
}

// The chunk of a frame of nz x ny x nx values: all of it, or as many whole rows and planes as
// keep a chunk within the library's limit with room to spare.
std::array<hsize_t, 4> frameChunk(hsize_t nz, hsize_t ny, hsize_t nx) {
    constexpr hsize_t kMaxValues = hsize_t{1} << 23;  // 64 MB of doubles
    const hsize_t cx = std::min(nx, kMaxValues);
    const hsize_t cy = std::min(ny, std::max<hsize_t>(1, kMaxValues / cx));
    const hsize_t cz = std::min(nz, std::max<hsize_t>(1, kMaxValues / (cx * cy)));
    return {1, cz, cy, cx};
}

}  // namespace

SnapshotWriter::SnapshotWriter(const std::vector<SnapshotSeries>& series,
                               const SnapshotWorlds& worlds) {
    // The file is closed by this class (or, after a fatal message, by its own handler), not by
    // the library's handler at exit, which fails on a file whose close has failed before. Only the
    // first call into the library can say so; where the library was started earlier in the
    // process, its handler stays, which does no harm on a file closed already.
    H5dont_atexit();
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // failures are reported by the messages below
    {
        // Closing the file closes whatever is still open in it, so one close flushes everything;
        // the series' groups are listed in the order of the request, not of their names.
        Scoped access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
        check(H5Pset_fclose_degree(access, H5F_CLOSE_STRONG));
        Scoped creation(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
        check(H5Pset_link_creation_order(creation, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED));
        file_ = H5Fcreate(kFileName, H5F_ACC_TRUNC, creation, access);
        if (file_ < 0)
            fatal("Cannot create snapshot file %s: %s. Exiting...\n", kFileName, reason().c_str());
    }
    gOpenFile = file_;
    static const bool registered = std::atexit(closeOpenFileAtExit) == 0;
    (void)registered;

    textAttribute(file_, "format", "tavrel snapshots 1");
    ids_.resize(series.size());
    for (std::size_t s = 0; s < series.size(); ++s)
        createSeries(series[s], worlds[series[s].world], ids_[s]);
    check(H5Fflush(file_, H5F_SCOPE_GLOBAL));
}

void SnapshotWriter::createSeries(const SnapshotSeries& s, const World3D& world, SeriesIds& ids) {
    Scoped group(H5Gcreate2(file_, s.name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                 H5Gclose);
    std::string names;
    for (int k = 0; k < kSnapshotComponentCount; ++k)
        if (holds(s.components, k))
            names += (names.empty() ? "" : " ") + std::string(kSnapshotComponents[k].name);
    textAttribute(group, "world", snapshotWorldName(s.world));
    textAttribute(group, "components", names);
    tripleAttribute(group, "first", s.first);
    tripleAttribute(group, "last", s.last);
    integerAttribute(group, "every", s.every);
    integerAttribute(group, "start", s.start);
    integerAttribute(group, "stop", s.stop);
    realAttribute(group, "delX", world.delX);
    realAttribute(group, "delY", world.delY);
    realAttribute(group, "delZ", world.delZ);
    realAttribute(group, "delT", world.delT);

    const std::int64_t frames = s.frames();
    std::vector<std::int64_t> steps(static_cast<std::size_t>(frames));
    std::vector<double> times(steps.size());
    for (std::int64_t f = 0; f < frames; ++f) {
        steps[static_cast<std::size_t>(f)] = s.stepOf(f);
        times[static_cast<std::size_t>(f)] = static_cast<double>(s.stepOf(f)) * world.delT;
    }
    vectorDataset(group, "steps", steps);
    vectorDataset(group, "time", times);
    const double del[3] = {world.delX, world.delY, world.delZ};
    for (int a = 0; a < 3; ++a) {
        std::vector<double> positions(static_cast<std::size_t>(s.extent(a)));
        for (std::size_t i = 0; i < positions.size(); ++i)
            positions[i] = static_cast<double>(s.first[a] + static_cast<std::int64_t>(i)) * del[a];
        vectorDataset(group, a == 0 ? "x" : a == 1 ? "y" : "z", positions);
    }

    const auto nx = static_cast<hsize_t>(s.extent(0)), ny = static_cast<hsize_t>(s.extent(1)),
               nz = static_cast<hsize_t>(s.extent(2));
    ids.frameSpace = checked(simpleSpace({static_cast<hsize_t>(frames), nz, ny, nx}));
    ids.memorySpace = checked(simpleSpace({1, nz, ny, nx}));
    Scoped creation(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    const std::array<hsize_t, 4> chunk = frameChunk(nz, ny, nx);
    check(H5Pset_chunk(creation, 4, chunk.data()));
    // Every chunk is written whole by its frame: filling it first would write it twice.
    check(H5Pset_fill_time(creation, H5D_FILL_TIME_NEVER));
    // Each chunk is written once, whole: kept in the library's cache it would only hold memory
    // and put its write, and a failure of it, off to the close.
    Scoped access(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
    check(H5Pset_chunk_cache(access, 0, 0, H5D_CHUNK_CACHE_W0_DEFAULT));
    for (int k = 0; k < kSnapshotComponentCount; ++k) {
        if (!holds(s.components, k)) continue;
        const SnapshotComponent& c = kSnapshotComponents[k];
        ids.datasets[k] = checked(H5Dcreate2(group, c.name, H5T_IEEE_F64LE, ids.frameSpace,
                                             H5P_DEFAULT, creation, access));
        textAttribute(ids.datasets[k], "units", c.units);
        tripleAttribute(ids.datasets[k], "offset", c.offset);
    }
}

void SnapshotWriter::writeFrame(std::size_t s, int k, std::int64_t frame, const double* values) {
    const SeriesIds& ids = ids_[s];
    hsize_t start[4] = {static_cast<hsize_t>(frame), 0, 0, 0};
    hsize_t count[4] = {1, 0, 0, 0};
    check(H5Sget_simple_extent_dims(ids.memorySpace, count, nullptr));
    check(H5Sselect_hyperslab(ids.frameSpace, H5S_SELECT_SET, start, nullptr, count, nullptr));
    check(H5Dwrite(ids.datasets[k], H5T_NATIVE_DOUBLE, ids.memorySpace, ids.frameSpace, H5P_DEFAULT,
                   values));
}

void SnapshotWriter::close() {
    if (file_ < 0) return;
    for (SeriesIds& ids : ids_) {
        for (Id& d : ids.datasets)
            if (d >= 0) check(H5Dclose(d)), d = -1;
        check(H5Sclose(ids.frameSpace));
        check(H5Sclose(ids.memorySpace));
        ids.frameSpace = ids.memorySpace = -1;
    }
    // A close that fails is not tried again, by the handler either.
    const hid_t file = file_;
    file_ = gOpenFile = -1;
    if (H5Fclose(file) < 0) failWriting();
}

SnapshotWriter::~SnapshotWriter() {
    // Reached only when close() was not: nothing to report then.
    if (file_ >= 0) {
        H5Fclose(file_);
        gOpenFile = -1;
    }
}
