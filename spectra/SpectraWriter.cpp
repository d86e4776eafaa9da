/*
 * Writes the gathered sums to an HDF5 file under a temporary name and renames it once it is
 * closed. writeSpectraFile makes one group per request, gives it the common attributes and passes
 * it to writeFields or writeFlux, which find their sums by the request number in each patch. Both
 * work one frequency at a time through ComplexDataset, which keeps the scratch arrays to the size
 * of one frequency. HDF5 calls are checked through kH5, which ends the run by failWriting;
 * gOpenFile then tells the exit handler that a partial file must be closed and removed.
 */
#include "spectra/SpectraWriter.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/Fatal.hpp"
#include "common/Hdf5Reason.hpp"
#include "common/Hdf5Writing.hpp"
#include "world/World3D.hpp"

namespace {

constexpr const char* kPartName = "spectra.h5.new";
constexpr char kAxes[3] = {'x', 'y', 'z'};

// The file being made, removed when a fatal message ends the run before it is whole.
hid_t gOpenFile = -1;
// A negative gOpenFile means that no file is in the making, as at the end of a run that wrote its
// file, and then nothing is touched.
void removePartAtExit() {
    if (gOpenFile < 0) return;
    H5Fclose(gOpenFile);
    unlink(kPartName);
    gOpenFile = -1;
}

[[noreturn]] void failWriting() {
    fatal("Error writing spectrum file %s: %s. Exiting...\n", kSpectraFileName,
          hdf5FailureReason().c_str());
}

const Hdf5Writing kH5(failWriting);
using Scoped = Hdf5Writing::Scoped;

// A box's extents, z first, as the datasets hold it after the frequency.
struct Box {
    // HDF5 stores the last dimension fastest, so with the extents given z first, cell (x, y, z)
    // lies at x + nx * (y + ny * z), the order of the sums in memory.
    hsize_t nx, ny, nz;
    explicit Box(const SpectrumRequest& q)
        : nx(static_cast<hsize_t>(q.extent(0))),
          ny(static_cast<hsize_t>(q.extent(1))),
          nz(static_cast<hsize_t>(q.extent(2))) {}
    std::size_t cells() const { return nx * ny * nz; }
};

// The caller owns the type and must close it. Its members are 8 bytes each at offsets 0 and 8, and
// h5py reads a compound of r and i as complex numbers. ComplexDataset also uses it to describe its
// pairs in memory, so both layouts must change together.
hid_t complexType() {
    const hid_t type = kH5.checked(H5Tcreate(H5T_COMPOUND, 2 * sizeof(double)));
    kH5.check(H5Tinsert(type, "r", 0, H5T_IEEE_F64LE));
    kH5.check(H5Tinsert(type, "i", sizeof(double), H5T_IEEE_F64LE));
    return type;
}

// A dataset of F × cells complex numbers, written a frequency at a time.
class ComplexDataset {
public:
    ComplexDataset(hid_t group, const char* name, std::size_t frequencies, const Box& box)
        : type_(kH5, complexType(), H5Tclose),
          space_(kH5, Hdf5Writing::simpleSpace({frequencies, box.nz, box.ny, box.nx}), H5Sclose),
          memory_(kH5, Hdf5Writing::simpleSpace({1, box.nz, box.ny, box.nx}), H5Sclose),
          creation_(kH5, kH5.untimed(H5P_DATASET_CREATE), H5Pclose),
          set_(kH5, H5Dcreate2(group, name, type_, space_, H5P_DEFAULT, creation_, H5P_DEFAULT),
               H5Dclose),
          box_(box) {}
    operator hid_t() const { return set_; }
    // Frequency f from its real and imaginary parts.
    void write(std::size_t f, const double* re, const double* im) {
        // Only the first call allocates; the size is the same for later frequencies.
        pairs_.resize(2 * box_.cells());
        for (std::size_t c = 0; c < box_.cells(); ++c)
            pairs_[2 * c] = re[c], pairs_[2 * c + 1] = im[c];
        // Selects frequency f's slab of the file: f = 2 in a box of 4 by 3 by 1 cells starts at
        // {2, 0, 0, 0} and counts {1, 1, 3, 4}. H5S_SELECT_SET drops the selection of the call
        // before.
        hsize_t start[4] = {f, 0, 0, 0}, count[4] = {1, box_.nz, box_.ny, box_.nx};
        kH5.check(H5Sselect_hyperslab(space_, H5S_SELECT_SET, start, nullptr, count, nullptr));
        kH5.check(H5Dwrite(set_, type_, memory_, space_, H5P_DEFAULT, pairs_.data()));
    }

private:
    // The order of declaration matters: members are constructed in it, and set_ needs the type,
    // space and creation list to exist. Destruction runs the other way and closes the dataset
    // first.
    Scoped type_, space_, memory_, creation_, set_;
    Box box_;
    std::vector<double> pairs_;
};

void commonAttributes(hid_t group, const SpectrumRequest& q, const World3D& w, std::int64_t steps) {
    kH5.textAttribute(group, "kind", q.kind == SpectrumKind::fields ? "fields" : "flux");
    kH5.textAttribute(group, "world", snapshotWorldName(q.world));
    kH5.tripleAttribute(group, "first", q.first);
    kH5.tripleAttribute(group, "last", q.last);
    kH5.realAttribute(group, "delX", w.delX);
    kH5.realAttribute(group, "delY", w.delY);
    kH5.realAttribute(group, "delZ", w.delZ);
    kH5.realAttribute(group, "delT", w.delT);
    kH5.integerAttribute(group, "steps", steps);
    kH5.vectorDataset(group, "frequencies", q.frequencies);
    // The positions are made from the cell range and the steps alone; a component's offset within
    // the cell is an attribute of its own dataset.
    kH5.cellPositions(group, q.first, q.last, {w.delX, w.delY, w.delZ});
}

// Components 0 to 2 are E and 3 to 5 are H. Summing over time adds a factor of seconds to the
// field's unit, so V/m becomes V s/m.
void componentAttributes(hid_t dataset, int k, std::array<double, 3> offset, double timeOffset) {
    kH5.textAttribute(dataset, "units", k < 3 ? "V s/m" : "A s/m");
    kH5.tripleAttribute(dataset, "offset", offset);
    kH5.realAttribute(dataset, "timeOffset", timeOffset);
}

// A fields request: per component its values and their magnitudes, whose byte offsets go into
// offsets (by patch) for the index.
void writeFields(hid_t group, const SpectrumRequest& q, const std::vector<DftPatch>& patches,
                 const std::vector<const double*>& sums, SpectraOffsets& offsets,
                 std::size_t request) {
    kH5.textAttribute(group, "components", componentNames(q.components));
    const Box box(q);
    const std::size_t cells = box.cells(), n = q.frequencies.size();
    Scoped magnitudeSpace(kH5, Hdf5Writing::simpleSpace({n, box.nz, box.ny, box.nx}), H5Sclose);
    Scoped memory(kH5, Hdf5Writing::simpleSpace({1, box.nz, box.ny, box.nx}), H5Sclose);
    Scoped creation(kH5, kH5.untimed(H5P_DATASET_CREATE), H5Pclose);
    // One block of storage, so that the index can read the magnitudes at their offset.
    kH5.check(H5Pset_layout(creation, H5D_CONTIGUOUS));
    // Early allocation reserves the storage when the dataset is created, so it has its place in
    // the file before any value is written.
    kH5.check(H5Pset_alloc_time(creation, H5D_ALLOC_TIME_EARLY));
    std::vector<double> magnitude(cells);
    for (std::size_t p = 0; p < patches.size(); ++p) {
        // patches holds those of all requests, and p stays an index into the full list, so that
        // sums and offsets are addressed by the same number.
        if (patches[p].request != request) continue;
        const int k = patches[p].component;
        const SnapshotComponent& c = kSnapshotComponents[static_cast<std::size_t>(k)];
        const double tau = sampleTimeOffset(q.world, k >= 3);
        ComplexDataset values(group, c.name, n, box);
        componentAttributes(values, k, c.offset, tau);
        const std::string absName = std::string(c.name) + "_abs";
        Scoped magnitudes(kH5,
                          H5Dcreate2(group, absName.c_str(), H5T_IEEE_F64LE, magnitudeSpace,
                                     H5P_DEFAULT, creation, H5P_DEFAULT),
                          H5Dclose);
        componentAttributes(magnitudes, k, c.offset, tau);
        for (std::size_t f = 0; f < n; ++f) {
            // Frequency f starts at 2 * f * cells, real values before imaginary ones: with 12
            // cells, f = 2 has its real parts from 48 and its imaginary parts from 60.
            const double* re = sums[p] + 2 * f * cells;
            const double* im = re + cells;
            values.write(f, re, im);
            // hypot does not overflow on the way when the squares would but the result would not.
            for (std::size_t i = 0; i < cells; ++i) magnitude[i] = std::hypot(re[i], im[i]);
            hsize_t start[4] = {f, 0, 0, 0}, count[4] = {1, box.nz, box.ny, box.nx};
            kH5.check(H5Sselect_hyperslab(magnitudeSpace, H5S_SELECT_SET, start, nullptr, count,
                                          nullptr));
            kH5.check(H5Dwrite(magnitudes, H5T_NATIVE_DOUBLE, memory, magnitudeSpace, H5P_DEFAULT,
                               magnitude.data()));
        }
        // HADDR_UNDEF is not a negative status, so it is tested by hand. Without a real address
        // the index would point viewers at the wrong bytes.
        const haddr_t at = H5Dget_offset(magnitudes);
        if (at == HADDR_UNDEF) failWriting();
        offsets[p] = at;
    }
}

// A flux plane: its tangential E where they are, its tangential H as the mean of the plane's and
// the plane's below, both at the E components' points, and the flux through it.
void writeFlux(hid_t group, const SpectrumRequest& q, const World3D& w,
               const std::vector<DftPatch>& patches, const std::vector<const double*>& sums,
               std::size_t request) {
    const int a = q.normal;
    kH5.textAttribute(group, "plane", std::string(1, kAxes[a]));
    kH5.integerAttribute(group, "index", q.first[a]);
    kH5.textAttribute(group, "direction", std::string("+") + kAxes[a]);
    // The request's patches must lie one after another as E1, E2, H1, H2, since they are reached
    // as p0 + t below. The search has no end test and relies on the request having a patch.
    std::size_t p0 = 0;
    while (patches[p0].request != request) ++p0;
    const Box box(q);
    const std::size_t cells = box.cells(), n = q.frequencies.size();
    // Cell c of the rectangle in the H patches' boxes (two cells deep along the plane's axis):
    // the one below the plane and the one on it.
    std::array<std::int64_t, 3> hExtent{q.extent(0), q.extent(1), q.extent(2)};
    hExtent[a] = 2;
    // Splits c into its coordinates in the rectangle, puts side in place of the one along the
    // normal and joins them again with the H box's extents. For a plane normal to x with 3 by 2
    // cells, c = 4 is y = 1, z = 1; the H extents are {2, 3, 2}, so side 0 gives 2 * (1 + 3 * 1) =
    // 8 and side 1 gives 9.
    auto hIndex = [&](std::size_t c, int side) {
        std::int64_t at[3] = {static_cast<std::int64_t>(c % box.nx),
                              static_cast<std::int64_t>(c / box.nx % box.ny),
                              static_cast<std::int64_t>(c / (box.nx * box.ny))};
        at[a] = side;
        return static_cast<std::size_t>(at[0] + hExtent[0] * (at[1] + hExtent[1] * at[2]));
    };
    const double del[3] = {w.delX, w.delY, w.delZ};
    // In a plane world the flow is per metre along y.
    const bool planeWorld = q.world != SnapshotWorld::antenna;
    // The area of one cell's face, from the steps of the two axes other than the normal. For a
    // plane normal to z it is delX * delY in the antenna world and delX alone in a plane world.
    double area = 1.0;
    for (int b = 0; b < 3; ++b)
        if (b != a && !(planeWorld && b == 1)) area *= del[b];
    kH5.realAttribute(group, "area", area);

    static const char* kNames[4] = {"E1", "E2", "H1", "H2"};
    // Holds one frequency of all four components, component t from t * cells, because the flux
    // needs them together.
    std::vector<double> re(4 * cells), im(4 * cells), flux(n);
    std::vector<std::unique_ptr<ComplexDataset>> sets;
    for (int t = 0; t < 4; ++t) {
        const int k = patches[p0 + static_cast<std::size_t>(t)].component;
        const SnapshotComponent& c = kSnapshotComponents[static_cast<std::size_t>(k)];
        sets.push_back(std::make_unique<ComplexDataset>(group, kNames[t], n, box));
        std::array<double, 3> offset = c.offset;
        offset[a] = 0.0;  // H brought to the plane
        componentAttributes(*sets.back(), k, offset, sampleTimeOffset(q.world, k >= 3));
        kH5.textAttribute(*sets.back(), "component", c.name);
    }
    for (std::size_t f = 0; f < n; ++f) {
        for (int t = 0; t < 4; ++t) {
            const DftPatch& p = patches[p0 + static_cast<std::size_t>(t)];
            // The strides follow the patch's own box, which for H has twice the rectangle's cells:
            // with 12 cells in the rectangle, f = 1 starts at 24 for E and at 48 for H.
            const std::size_t pc = p.wholeCells();
            const double* sr = sums[p0 + static_cast<std::size_t>(t)] + 2 * f * pc;
            const double* si = sr + pc;
            double* r = re.data() + static_cast<std::size_t>(t) * cells;
            double* i = im.data() + static_cast<std::size_t>(t) * cells;
            for (std::size_t c = 0; c < cells; ++c) {
                if (t < 2) {
                    r[c] = sr[c], i[c] = si[c];
                } else {
                    const std::size_t below = hIndex(c, 0), on = hIndex(c, 1);
                    r[c] = 0.5 * (sr[below] + sr[on]), i[c] = 0.5 * (si[below] + si[on]);
                }
            }
            sets[static_cast<std::size_t>(t)]->write(f, r, i);
        }
        // Re(E1 conj(H2) - E2 conj(H1)) over the rectangle, in index order.
        const double *e1r = re.data(), *e2r = e1r + cells, *h1r = e2r + cells, *h2r = h1r + cells;
        const double *e1i = im.data(), *e2i = e1i + cells, *h1i = e2i + cells, *h2i = h1i + cells;
        // The terms are added on one rank in index order, so the rounding of this sum does not
        // depend on how the cells were split.
        double sum = 0.0;
        for (std::size_t c = 0; c < cells; ++c)
            sum += (e1r[c] * h2r[c] + e1i[c] * h2i[c]) - (e2r[c] * h1r[c] + e2i[c] * h1i[c]);
        flux[f] = sum * area;
    }
    kH5.vectorDataset(group, "flux", flux);
    // The dataset was written by name, so it is opened again to attach its units. V s/m times A
    // s/m times an area gives J s; with a length in place of the area it is J s/m.
    Scoped fluxSet(kH5, H5Dopen2(group, "flux", H5P_DEFAULT), H5Dclose);
    kH5.textAttribute(fluxSet, "units", planeWorld ? "J s/m" : "J s");
}

}  // namespace

SpectraOffsets writeSpectraFile(const std::vector<SpectrumRequest>& requests,
                                const SnapshotWorlds& worlds, const std::vector<DftPatch>& patches,
                                const std::vector<const double*>& sums, std::int64_t steps) {
    // Keeps HDF5 from installing its own exit cleanup, which could invalidate gOpenFile before
    // removePartAtExit uses it. It takes effect only ahead of the library's first use.
    H5dont_atexit();
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // failures are reported by the messages
    SpectraOffsets offsets(patches.size(), 0);
    {
        Scoped creation(kH5, H5Pcreate(H5P_FILE_CREATE), H5Pclose);
        // These flags apply to the root group and let readers list the request groups in the order
        // they were made, not just by name.
        kH5.check(
            H5Pset_link_creation_order(creation, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED));
        // H5F_ACC_TRUNC overwrites a partial file that an earlier run may have left behind.
        gOpenFile = H5Fcreate(kPartName, H5F_ACC_TRUNC, creation, H5P_DEFAULT);
        if (gOpenFile < 0)
            fatal("Cannot create spectrum file %s: %s. Exiting...\n", kSpectraFileName,
                  hdf5FailureReason().c_str());
    }
    // Being static, the handler is registered once however often this function runs.
    static const bool registered = std::atexit(removePartAtExit) == 0;
    (void)registered;
    kH5.textAttribute(gOpenFile, "format", "tavrel spectra 1");
    Scoped groupCreation(kH5, kH5.untimed(H5P_GROUP_CREATE), H5Pclose);
    for (std::size_t r = 0; r < requests.size(); ++r) {
        const SpectrumRequest& q = requests[r];
        const World3D& w = worlds[q.world];
        // The group closes at the end of each turn. HDF5 by default puts off the real closing of a
        // file while objects in it are open, so none may still be open at H5Fclose.
        Scoped group(kH5,
                     H5Gcreate2(gOpenFile, q.name.c_str(), H5P_DEFAULT, groupCreation, H5P_DEFAULT),
                     H5Gclose);
        commonAttributes(group, q, w, steps);
        if (q.kind == SpectrumKind::fields)
            writeFields(group, q, patches, sums, offsets, r);
        else
            writeFlux(group, q, w, patches, sums, r);
    }
    const hid_t file = gOpenFile;
    // Cleared before closing so that the exit handler cannot close the same handle again; a failed
    // close therefore has to remove the file itself.
    gOpenFile = -1;
    if (H5Fclose(file) < 0) {
        unlink(kPartName);
        failWriting();
    }
    // On POSIX systems the rename replaces an existing file in one step, so a reader finds either
    // the old file or the whole new one.
    if (std::rename(kPartName, kSpectraFileName) != 0)
        fatal("Cannot create spectrum file %s: %s. Exiting...\n", kSpectraFileName,
              std::strerror(errno));
    return offsets;
}
