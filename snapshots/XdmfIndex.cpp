/*
 * Turns the layout of the snapshot series into XML that points at values stored elsewhere; no
 * field value passes through here. The constructor gathers what the text depends on, so later
 * calls need only the number of frames to list per series. Both public calls run the same writer
 * and differ in the file they aim at and in what a failure does: create ends the run, while
 * replace hands back an error number.
 */
#include "snapshots/XdmfIndex.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Fatal.hpp"
#include "snapshots/SnapshotComponents.hpp"
#include "snapshots/SnapshotWriter.hpp"
#include "snapshots/XdmfValues.hpp"
#include "world/World3D.hpp"

namespace {

// Like the final name it has no directory part, so both lie in the working directory and the
// rename stays within one file system.
constexpr const char* kNewName = "snapshots.xdmf.new";
// Frame f of component k.
void writeValues(std::FILE* out, const SnapshotSeries& s, int k, std::uint64_t offset,
                 std::int64_t f) {
    // The count passed is s.frames(), not the number of frames listed: the hyperslab form has to
    // state the dataset's whole shape.
    writeXdmfValues(out, SnapshotWriter::kFileName,
                    "/" + s.name + "/" + kSnapshotComponents[static_cast<std::size_t>(k)].name,
                    s.extent(0), s.extent(1), s.extent(2), s.frames(), f, offset);
}

// One series: its first `frames` frames in time order. Series names are letters, digits and
// underscores, so nothing in the file needs escaping.
void writeSeries(std::FILE* out, const SnapshotSeries& s, const double* del, double delT,
                 const std::array<std::uint64_t, 6>& offsets, std::int64_t frames) {
    const long long nx = s.extent(0), ny = s.extent(1), nz = s.extent(2);
    const char* name = s.name.c_str();
    std::fprintf(
        out, "    <Grid Name=\"%s\" GridType=\"Collection\" CollectionType=\"Temporal\">\n", name);
    // With frames at 0 the series still gets its temporal collection, only an empty one.
    for (std::int64_t f = 0; f < frames; ++f) {
        const std::int64_t step = s.stepOf(f);
        std::fprintf(out,
                     "    <Grid Name=\"%s_%lld\" GridType=\"Collection\" "
                     "CollectionType=\"Spatial\">\n"
                     "      <Time Value=\"%lld\"/>\n",
                     name, static_cast<long long>(f), static_cast<long long>(step));
        for (int k = 0; k < kSnapshotComponentCount; ++k) {
            if (!holds(s.components, k)) continue;
            const SnapshotComponent& c = kSnapshotComponents[k];
            // The first sample's position, as x[0] + offset * delX in snapshots.h5's terms.
            double origin[3];
            // For example, first 10, offset 0.5 and del 0.001 give 0.01 + 0.0005 = 0.0105.
            for (int a = 0; a < 3; ++a) origin[a] = s.first[a] * del[a] + c.offset[a] * del[a];
            // E is taken after the step, H half a step later.
            const double time = (static_cast<double>(step) + (c.name[0] == 'H' ? 0.5 : 0.0)) * delT;
            std::fprintf(out, "      <Grid Name=\"%s_%s\" GridType=\"Uniform\">\n", name, c.name);
            // Dimensions go slowest axis first, as x varies fastest in the values: a box of 4 x 3
            // x 2 cells in x, y, z is written "2 3 4".
            std::fprintf(out,
                         "        <Topology TopologyType=\"3DCoRectMesh\" Dimensions=\"%lld %lld "
                         "%lld\"/>\n",
                         nz, ny, nx);
            // Origin and spacing follow the same z, y, x order as the dimensions. Seventeen
            // significant digits let a reader recover each double exactly.
            std::fprintf(out,
                         "        <Geometry GeometryType=\"ORIGIN_DXDYDZ\">\n"
                         "          <DataItem Name=\"Origin\" Dimensions=\"3\" "
                         "NumberType=\"Float\" Precision=\"8\" Format=\"XML\">%.17g %.17g "
                         "%.17g</DataItem>\n"
                         "          <DataItem Name=\"Spacing\" Dimensions=\"3\" "
                         "NumberType=\"Float\" Precision=\"8\" Format=\"XML\">%.17g %.17g "
                         "%.17g</DataItem>\n"
                         "        </Geometry>\n",
                         origin[2], origin[1], origin[0], del[2], del[1], del[0]);
            std::fprintf(out,
                         "        <Attribute Name=\"%s\" AttributeType=\"Scalar\" "
                         "Center=\"Node\">\n",
                         c.name);
            writeValues(out, s, k, offsets[k], f);
            std::fprintf(out,
                         "        </Attribute>\n"
                         "        <Attribute Name=\"time\" AttributeType=\"Scalar\" "
                         "Center=\"Grid\">\n"
                         "          <DataItem Dimensions=\"1\" NumberType=\"Float\" "
                         "Precision=\"8\" Format=\"XML\">%.17g</DataItem>\n"
                         "        </Attribute>\n"
                         "      </Grid>\n",
                         time);
        }
        std::fprintf(out, "    </Grid>\n");
    }
    std::fprintf(out, "    </Grid>\n");
}

}  // namespace

XdmfIndex::XdmfIndex(const std::vector<SnapshotSeries>& series, const SnapshotWorlds& worlds,
                     const SnapshotWriter& writer) {
    // grids_ keeps the order of series, which is what lets write pair grids_[s] with listed[s].
    for (std::size_t i = 0; i < series.size(); ++i) {
        const SnapshotSeries& s = series[i];
        const World3D& w = worlds[s.world];
        // The empty braces zero the offsets. Components the series lacks keep 0, and writeSeries
        // passes over them with the same holds test.
        Grid grid{s, {w.delX, w.delY, w.delZ}, w.delT, {}};
        for (int k = 0; k < kSnapshotComponentCount; ++k)
            if (holds(s.components, k)) grid.offsets[k] = writer.byteOffset(i, k);
        grids_.push_back(grid);
    }
}

// listed needs an entry for each series. *opened tells the caller whether a failure came before or
// after the file existed.
int XdmfIndex::write(const char* path, const std::vector<std::int64_t>& listed,
                     bool* opened) const {
    // Mode "w" empties an existing file at once, which is why replace aims at another name.
    std::FILE* out = std::fopen(path, "w");
    *opened = out != nullptr;
    if (out == nullptr) return errno;
    std::fprintf(out,
                 "<?xml version=\"1.0\" ?>\n"
                 "<!DOCTYPE Xdmf SYSTEM \"Xdmf.dtd\" []>\n"
                 "<Xdmf Version=\"3.0\">\n"
                 "  <Domain>\n");
    for (std::size_t s = 0; s < grids_.size(); ++s)
        writeSeries(out, grids_[s].series, grids_[s].del, grids_[s].delT, grids_[s].offsets,
                    listed[s]);
    std::fprintf(out, "  </Domain>\n</Xdmf>\n");
    // A write that failed on the way set the stream's error flag and errno; the close reports what
    // the last flush could not.
    const bool written = std::fflush(out) == 0 && std::ferror(out) == 0;
    // Saved before fclose, which may change errno.
    const int reason = errno;
    // The stream is closed on either outcome; an earlier failure's number wins over one from the
    // close.
    if (std::fclose(out) != 0) return written ? errno : reason;
    return written ? 0 : reason;
}

void XdmfIndex::create(const std::vector<std::int64_t>& listed) const {
    bool opened = false;
    const int error = write(kFileName, listed, &opened);
    if (error == 0) return;
    fatal("%s snapshot file %s: %s. Exiting...\n", opened ? "Error writing" : "Cannot create",
          kFileName, std::strerror(error));
}

int XdmfIndex::replace(const std::vector<std::int64_t>& listed) const {
    bool opened = false;
    int error = write(kNewName, listed, &opened);
    // The rename waits until write has flushed and closed the file without error, so a partial
    // index never takes the final name.
    if (error == 0 && std::rename(kNewName, kFileName) != 0) error = errno;
    // Covers a failed write and a failed rename alike. If the open failed there is nothing of this
    // call's to remove. The number to return is already in error, so remove cannot disturb it.
    if (error != 0 && opened) std::remove(kNewName);
    return error;
}
