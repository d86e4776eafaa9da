#include "snapshots/SnapshotWriter.hpp"

#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "common/Fatal.hpp"
#include "common/Hdf5Reason.hpp"
#include "common/Hdf5Writing.hpp"
#include "snapshots/SnapshotComponents.hpp"
#include "world/World3D.hpp"

static_assert(std::is_same_v<hid_t, std::int64_t>);

namespace {

// The name a new file has until it is whole.
constexpr const char* kPartName = "snapshots.h5.new";

// The open file, for the handler that closes it when a fatal message ends the run, and whether
// it still has its temporary name, which it then loses.
hid_t gOpenFile = -1;
bool gPartial = false;

void closeOpenFileAtExit() {
    // Nothing can be reported any more: the run is ending with status 1 already.
    if (gOpenFile >= 0) H5Fclose(gOpenFile);
    if (gPartial) unlink(kPartName);
    gOpenFile = -1;
    gPartial = false;
}

[[noreturn]] void failWriting() {
    fatal("Error writing snapshot file %s: %s. Exiting...\n", SnapshotWriter::kFileName,
          hdf5FailureReason().c_str());
}

const Hdf5Writing kH5(failWriting);

hid_t checked(hid_t id) { return kH5.checked(id); }
void check(herr_t status) { kH5.check(status); }

class Scoped : public Hdf5Writing::Scoped {
public:
    Scoped(hid_t id, herr_t (*close)(hid_t)) : Hdf5Writing::Scoped(kH5, id, close) {}
};

hid_t simpleSpace(std::initializer_list<hsize_t> dims) { return Hdf5Writing::simpleSpace(dims); }

// A dataset whose storage is taken when it is made, in one block, and never filled: the values
// are written later, straight to their place, with no change to the file's structure.
hid_t earlyContiguous() {
    const hid_t creation = checked(H5Pcreate(H5P_DATASET_CREATE));
    check(H5Pset_layout(creation, H5D_CONTIGUOUS));
    check(H5Pset_alloc_time(creation, H5D_ALLOC_TIME_EARLY));
    check(H5Pset_fill_time(creation, H5D_FILL_TIME_NEVER));
    return creation;
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void mismatch(const char* format, ...) {
    char what[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    fatal("The snapshot file %s does not match the case's snapshot request: %s. Exiting...\n",
          SnapshotWriter::kFileName, what);
}

// An attribute of the object at path read back as values of the memory type; empty when it is
// missing or does not convert (text as numbers).
template <class T>
std::vector<T> readAttribute(hid_t file, const char* path, const char* name, hid_t memoryType) {
    if (H5Aexists_by_name(file, path, name, H5P_DEFAULT) <= 0) return {};
    Scoped a(H5Aopen_by_name(file, path, name, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    Scoped space(H5Aget_space(a), H5Sclose);
    const hssize_t n = H5Sget_simple_extent_npoints(space);
    if (n <= 0 || n > 16) return {};
    std::vector<T> values(static_cast<std::size_t>(n));
    if (H5Aread(a, memoryType, values.data()) < 0) {
        H5Eclear2(H5E_DEFAULT);
        return {};
    }
    return values;
}

// A scalar text attribute; missing, or not one variable-length string, reads as nothing.
std::string readText(hid_t file, const char* path, const char* name, bool* found) {
    *found = false;
    if (H5Aexists_by_name(file, path, name, H5P_DEFAULT) <= 0) return {};
    Scoped a(H5Aopen_by_name(file, path, name, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    Scoped type(H5Aget_type(a), H5Tclose);
    if (H5Tget_class(type) != H5T_STRING || H5Tis_variable_str(type) <= 0) return {};
    Scoped space(H5Aget_space(a), H5Sclose);
    if (H5Sget_simple_extent_npoints(space) != 1) return {};
    char* value = nullptr;
    if (H5Aread(a, type, &value) < 0 || value == nullptr) return {};
    std::string text = value;
    H5free_memory(value);
    *found = true;
    return text;
}

// Whether the dataset at path has this type and shape, its storage taken in one block.
bool holdsDataset(hid_t group, const char* name, hid_t type, const std::vector<hsize_t>& shape) {
    if (H5Lexists(group, name, H5P_DEFAULT) <= 0) return false;
    const hid_t opened = H5Dopen2(group, name, H5P_DEFAULT);  // fails on a group of that name
    if (opened < 0) return false;
    Scoped d(opened, H5Dclose);
    Scoped stored(H5Dget_type(d), H5Tclose);
    Scoped space(H5Dget_space(d), H5Sclose);
    Scoped creation(H5Dget_create_plist(d), H5Pclose);
    const int rank = H5Sget_simple_extent_ndims(space);
    std::vector<hsize_t> dims(static_cast<std::size_t>(std::max(rank, 0)));
    if (rank < 0 || H5Sget_simple_extent_dims(space, dims.data(), nullptr) < 0) return false;
    return H5Tequal(stored, type) > 0 && dims == shape &&
           H5Pget_layout(creation) == H5D_CONTIGUOUS && H5Dget_offset(d) != HADDR_UNDEF;
}

}  // namespace

namespace {

// The library set up for this file: see the constructors.
void startLibrary() {
    // The file is closed by this class (or, after a fatal message, by its own handler), not by
    // the library's handler at exit, which fails on a file whose close has failed before. Only the
    // first call into the library can say so; where the library was started earlier in the
    // process, its handler stays, which does no harm on a file closed already.
    H5dont_atexit();
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // failures are reported by the messages below
}

// Closing the file closes whatever is still open in it, so one close flushes everything. Values
// go to the file as they are written, not through the library's buffer of raw data, so a frame
// has reached the system before the count that lists it is written.
hid_t fileAccess() {
    const hid_t access = checked(H5Pcreate(H5P_FILE_ACCESS));
    check(H5Pset_fclose_degree(access, H5F_CLOSE_STRONG));
    check(H5Pset_sieve_buf_size(access, 0));
    return access;
}

}  // namespace

void SnapshotWriter::watchForExit() {
    gOpenFile = file_;
    static const bool registered = std::atexit(closeOpenFileAtExit) == 0;
    (void)registered;
}

SnapshotWriter::SnapshotWriter(const std::vector<SnapshotSeries>& series,
                               const SnapshotWorlds& worlds) {
    startLibrary();
    {
        Scoped access(fileAccess(), H5Pclose);
        // The series' groups are listed in the order of the request, not of their names.
        Scoped creation(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
        check(H5Pset_link_creation_order(creation, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED));
        // Made under another name and renamed when whole, so that a kill while it is made leaves
        // no snapshots.h5 rather than one that does not open; an earlier run's goes first.
        if (unlink(kFileName) != 0 && errno != ENOENT && errno != EISDIR)
            fatal("Cannot create snapshot file %s: %s. Exiting...\n", kFileName,
                  std::strerror(errno));
        file_ = H5Fcreate(kPartName, H5F_ACC_TRUNC, creation, access);
        if (file_ < 0)
            fatal("Cannot create snapshot file %s: %s. Exiting...\n", kFileName,
                  hdf5FailureReason().c_str());
    }
    gPartial = true;
    watchForExit();

    kH5.textAttribute(file_, "format", "tavrel snapshots 1");
    ids_.resize(series.size());
    for (std::size_t s = 0; s < series.size(); ++s)
        createSeries(series[s], worlds[series[s].world], ids_[s]);
    check(H5Fflush(file_, H5F_SCOPE_GLOBAL));
    // The file reaches the end of its last block at once (a hole, where the system makes one): a
    // file shorter than its blocks does not open, and a limit on the file's size is met now.
    haddr_t end = 0;
    void* handle = nullptr;
    check(H5Fget_eoa(file_, &end));
    check(H5Fget_vfd_handle(file_, H5P_DEFAULT, &handle));
    const int fd = *static_cast<int*>(handle);
    struct stat st;
    if (fstat(fd, &st) != 0 ||
        (static_cast<haddr_t>(st.st_size) < end && ftruncate(fd, static_cast<off_t>(end)) != 0))
        fatal("Error writing snapshot file %s: %s. Exiting...\n", kFileName, std::strerror(errno));
    if (std::rename(kPartName, kFileName) != 0)
        fatal("Cannot create snapshot file %s: %s. Exiting...\n", kFileName, std::strerror(errno));
    gPartial = false;
}

SnapshotWriter::SnapshotWriter(const std::vector<SnapshotSeries>& series,
                               const SnapshotWorlds& worlds,
                               const std::vector<std::int64_t>& keep) {
    startLibrary();
    {
        Scoped access(fileAccess(), H5Pclose);
        file_ = H5Fopen(kFileName, H5F_ACC_RDWR, access);
        if (file_ < 0)
            fatal("Cannot open snapshot file %s: %s. Exiting...\n", kFileName,
                  hdf5FailureReason().c_str());
    }
    watchForExit();

    bool found = false;
    if (readText(file_, "/", "format", &found) != "tavrel snapshots 1" || !found)
        mismatch("it is not a snapshot file of this program");
    std::vector<std::string> groups;
    const herr_t listed = H5Literate(
        file_, H5_INDEX_CRT_ORDER, H5_ITER_INC, nullptr,
        [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
            static_cast<std::vector<std::string>*>(data)->push_back(name);
            return 0;
        },
        &groups);
    if (listed < 0) mismatch("its series are not listed in the order they were made");
    for (std::size_t s = 0; s < std::max(series.size(), groups.size()); ++s) {
        if (s >= groups.size()) mismatch("it has no series %s", series[s].name.c_str());
        if (s >= series.size() || groups[s] != series[s].name)
            mismatch("it holds series %s where the request has %s", groups[s].c_str(),
                     s < series.size() ? series[s].name.c_str() : "no more");
    }
    ids_.resize(series.size());
    for (std::size_t s = 0; s < series.size(); ++s)
        openSeries(series[s], worlds[series[s].world], keep[s], ids_[s]);
    check(H5Fflush(file_, H5F_SCOPE_GLOBAL));
}

void SnapshotWriter::createSeries(const SnapshotSeries& s, const World3D& world, SeriesIds& ids) {
    Scoped group(H5Gcreate2(file_, s.name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                 H5Gclose);
    kH5.textAttribute(group, "world", snapshotWorldName(s.world));
    kH5.textAttribute(group, "components", componentNames(s.components));
    kH5.tripleAttribute(group, "first", s.first);
    kH5.tripleAttribute(group, "last", s.last);
    kH5.integerAttribute(group, "every", s.every);
    kH5.integerAttribute(group, "start", s.start);
    kH5.integerAttribute(group, "stop", s.stop);
    kH5.realAttribute(group, "delX", world.delX);
    kH5.realAttribute(group, "delY", world.delY);
    kH5.realAttribute(group, "delZ", world.delZ);
    kH5.realAttribute(group, "delT", world.delT);

    const std::int64_t frames = s.frames();
    std::vector<std::int64_t> steps(static_cast<std::size_t>(frames));
    std::vector<double> times(steps.size());
    for (std::int64_t f = 0; f < frames; ++f) {
        steps[static_cast<std::size_t>(f)] = s.stepOf(f);
        times[static_cast<std::size_t>(f)] = static_cast<double>(s.stepOf(f)) * world.delT;
    }
    kH5.vectorDataset(group, "steps", steps);
    kH5.vectorDataset(group, "time", times);
    kH5.cellPositions(group, s.first, s.last, {world.delX, world.delY, world.delZ});

    const auto nx = static_cast<hsize_t>(s.extent(0)), ny = static_cast<hsize_t>(s.extent(1)),
               nz = static_cast<hsize_t>(s.extent(2));
    ids.frameSpace = checked(simpleSpace({static_cast<hsize_t>(frames), nz, ny, nx}));
    ids.memorySpace = checked(simpleSpace({1, nz, ny, nx}));
    Scoped creation(earlyContiguous(), H5Pclose);
    for (int k = 0; k < kSnapshotComponentCount; ++k) {
        if (!holds(s.components, k)) continue;
        const SnapshotComponent& c = kSnapshotComponents[k];
        ids.datasets[k] = checked(H5Dcreate2(group, c.name, H5T_IEEE_F64LE, ids.frameSpace,
                                             H5P_DEFAULT, creation, H5P_DEFAULT));
        kH5.textAttribute(ids.datasets[k], "units", c.units);
        kH5.tripleAttribute(ids.datasets[k], "offset", c.offset);
    }
    Scoped scalar(H5Screate(H5S_SCALAR), H5Sclose);
    ids.count = checked(H5Dcreate2(group, "framesWritten", H5T_STD_I64LE, scalar, H5P_DEFAULT,
                                   creation, H5P_DEFAULT));
    const std::int64_t none = 0;
    check(H5Dwrite(ids.count, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, &none));
}

void SnapshotWriter::openSeries(const SnapshotSeries& s, const World3D& world, std::int64_t keep,
                                SeriesIds& ids) {
    const char* name = s.name.c_str();
    bool found = false;
    if (readText(file_, name, "world", &found) != snapshotWorldName(s.world) || !found)
        mismatch("series %s is not of the %s world", name, snapshotWorldName(s.world));
    const std::string components = componentNames(s.components);
    if (readText(file_, name, "components", &found) != components || !found)
        mismatch("series %s does not hold the components %s", name, components.c_str());
    const std::vector<std::int64_t> first{s.first[0], s.first[1], s.first[2]},
        last{s.last[0], s.last[1], s.last[2]};
    if (readAttribute<std::int64_t>(file_, name, "first", H5T_NATIVE_INT64) != first ||
        readAttribute<std::int64_t>(file_, name, "last", H5T_NATIVE_INT64) != last)
        mismatch("series %s is of another box of cells", name);
    const std::pair<const char*, std::int64_t> steps[] = {
        {"every", s.every}, {"start", s.start}, {"stop", s.stop}};
    for (const auto& [key, value] : steps)
        if (readAttribute<std::int64_t>(file_, name, key, H5T_NATIVE_INT64) !=
            std::vector<std::int64_t>{value})
            mismatch("series %s has another %s", name, key);
    const std::pair<const char*, double> deltas[] = {
        {"delX", world.delX}, {"delY", world.delY}, {"delZ", world.delZ}, {"delT", world.delT}};
    for (const auto& [key, value] : deltas)
        if (readAttribute<double>(file_, name, key, H5T_NATIVE_DOUBLE) !=
            std::vector<double>{value})
            mismatch("series %s has another %s", name, key);

    Scoped group(H5Gopen2(file_, name, H5P_DEFAULT), H5Gclose);
    const auto frames = static_cast<hsize_t>(s.frames());
    const auto nx = static_cast<hsize_t>(s.extent(0)), ny = static_cast<hsize_t>(s.extent(1)),
               nz = static_cast<hsize_t>(s.extent(2));
    if (!holdsDataset(group, "steps", H5T_STD_I64LE, {frames}))
        mismatch("series %s does not list the request's %lld steps", name,
                 static_cast<long long>(frames));
    for (int k = 0; k < kSnapshotComponentCount; ++k) {
        const char* c = kSnapshotComponents[k].name;
        const bool present = holdsDataset(group, c, H5T_IEEE_F64LE, {frames, nz, ny, nx});
        if (!holds(s.components, k) && H5Lexists(group, c, H5P_DEFAULT) > 0)
            mismatch("series %s holds %s, which the request does not ask for", name, c);
        if (holds(s.components, k) && !present)
            mismatch(
                "series %s has no dataset %s of %lld frames of %lld x %lld x %lld cells, "
                "its storage in one block",
                name, c, static_cast<long long>(frames), static_cast<long long>(nx),
                static_cast<long long>(ny), static_cast<long long>(nz));
        if (present) ids.datasets[k] = checked(H5Dopen2(group, c, H5P_DEFAULT));
    }
    if (!holdsDataset(group, "framesWritten", H5T_STD_I64LE, {}))
        mismatch("series %s has no count of its frames written", name);
    ids.count = checked(H5Dopen2(group, "framesWritten", H5P_DEFAULT));
    std::int64_t written = 0;
    check(H5Dread(ids.count, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, &written));
    if (written < keep)
        mismatch(
            "series %s holds %lld frames, fewer than the %lld up to the step the run resumes "
            "after",
            name, static_cast<long long>(written), static_cast<long long>(keep));
    ids.frameSpace = checked(simpleSpace({frames, nz, ny, nx}));
    ids.memorySpace = checked(simpleSpace({1, nz, ny, nx}));
    check(H5Dwrite(ids.count, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, &keep));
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

void SnapshotWriter::setFramesWritten(std::size_t s, std::int64_t frames) {
    // The flushes pass on whatever the library may still hold: the frame's values before the
    // count, the count before the next step. The count is eight bytes in place, written after
    // values that reached the system already; were its write cut between its bytes (little-endian,
    // the low ones first), it would read as the old count or less, never as more.
    check(H5Fflush(file_, H5F_SCOPE_LOCAL));
    check(H5Dwrite(ids_[s].count, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, &frames));
    check(H5Fflush(file_, H5F_SCOPE_LOCAL));
}

std::uint64_t SnapshotWriter::byteOffset(std::size_t s, int k) const {
    // Storage is taken when a dataset is made, and an opened file is checked for it.
    const haddr_t offset = H5Dget_offset(ids_[s].datasets[k]);
    if (offset == HADDR_UNDEF) failWriting();
    return offset;
}

int SnapshotWriter::flushedDescriptor() {
    check(H5Fflush(file_, H5F_SCOPE_GLOBAL));
    void* handle = nullptr;
    check(H5Fget_vfd_handle(file_, H5P_DEFAULT, &handle));
    return handle != nullptr ? *static_cast<int*>(handle) : -1;
}

void SnapshotWriter::close() {
    if (file_ < 0) return;
    for (SeriesIds& ids : ids_) {
        for (Id& d : ids.datasets)
            if (d >= 0) check(H5Dclose(d)), d = -1;
        if (ids.count >= 0) check(H5Dclose(ids.count));
        check(H5Sclose(ids.frameSpace));
        check(H5Sclose(ids.memorySpace));
        ids.count = ids.frameSpace = ids.memorySpace = -1;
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
