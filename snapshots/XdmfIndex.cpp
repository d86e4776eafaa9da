#include "snapshots/XdmfIndex.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Fatal.hpp"
#include "snapshots/SnapshotComponents.hpp"
#include "snapshots/SnapshotWriter.hpp"
#include "world/World3D.hpp"

namespace {

constexpr const char* kNewName = "snapshots.xdmf.new";

// One series: its first `frames` frames in time order. Series names are letters, digits and
// underscores, so nothing in the file needs escaping.
void writeSeries(std::FILE* out, const SnapshotSeries& s, const double* del, double delT,
                 std::int64_t frames) {
    const long long nx = s.extent(0), ny = s.extent(1), nz = s.extent(2);
    const char* name = s.name.c_str();
    std::fprintf(
        out, "    <Grid Name=\"%s\" GridType=\"Collection\" CollectionType=\"Temporal\">\n", name);
    for (std::int64_t f = 0; f < frames; ++f) {
        const double time = static_cast<double>(s.stepOf(f)) * delT;
        std::fprintf(out, "      <Grid Name=\"%s_%lld\" GridType=\"Uniform\">\n", name,
                     static_cast<long long>(f));
        std::fprintf(out, "        <Time Value=\"%.17g\"/>\n", time);
        std::fprintf(out,
                     "        <Topology TopologyType=\"3DCoRectMesh\" Dimensions=\"%lld %lld "
                     "%lld\"/>\n",
                     nz, ny, nx);
        std::fprintf(out,
                     "        <Geometry GeometryType=\"ORIGIN_DXDYDZ\">\n"
                     "          <DataItem Name=\"Origin\" Dimensions=\"3\" NumberType=\"Float\" "
                     "Precision=\"8\" Format=\"XML\">%.17g %.17g %.17g</DataItem>\n"
                     "          <DataItem Name=\"Spacing\" Dimensions=\"3\" NumberType=\"Float\" "
                     "Precision=\"8\" Format=\"XML\">%.17g %.17g %.17g</DataItem>\n"
                     "        </Geometry>\n",
                     s.first[2] * del[2], s.first[1] * del[1], s.first[0] * del[0], del[2], del[1],
                     del[0]);
        for (int k = 0; k < kSnapshotComponentCount; ++k) {
            if (!holds(s.components, k)) continue;
            const char* c = kSnapshotComponents[k].name;
            std::fprintf(out,
                         "        <Attribute Name=\"%s\" AttributeType=\"Scalar\" "
                         "Center=\"Node\">\n"
                         "          <DataItem ItemType=\"HyperSlab\" Dimensions=\"%lld %lld "
                         "%lld\" Type=\"HyperSlab\">\n"
                         "            <DataItem Dimensions=\"3 4\" Format=\"XML\">%lld 0 0 0 1 1 "
                         "1 1 1 %lld %lld %lld</DataItem>\n"
                         "            <DataItem Dimensions=\"%lld %lld %lld %lld\" "
                         "NumberType=\"Float\" Precision=\"8\" "
                         "Format=\"HDF\">%s:/%s/%s</DataItem>\n"
                         "          </DataItem>\n"
                         "        </Attribute>\n",
                         c, nz, ny, nx, static_cast<long long>(f), nz, ny, nx,
                         static_cast<long long>(s.frames()), nz, ny, nx, SnapshotWriter::kFileName,
                         name, c);
        }
        std::fprintf(out, "      </Grid>\n");
    }
    std::fprintf(out, "    </Grid>\n");
}

}  // namespace

XdmfIndex::XdmfIndex(const std::vector<SnapshotSeries>& series, const SnapshotWorlds& worlds) {
    for (const SnapshotSeries& s : series) {
        const World3D& w = worlds[s.world];
        grids_.push_back(Grid{s, {w.delX, w.delY, w.delZ}, w.delT});
    }
}

int XdmfIndex::write(const char* path, const std::vector<std::int64_t>& listed,
                     bool* opened) const {
    std::FILE* out = std::fopen(path, "w");
    *opened = out != nullptr;
    if (out == nullptr) return errno;
    std::fprintf(out,
                 "<?xml version=\"1.0\" ?>\n"
                 "<!DOCTYPE Xdmf SYSTEM \"Xdmf.dtd\" []>\n"
                 "<Xdmf Version=\"3.0\">\n"
                 "  <Domain>\n");
    for (std::size_t s = 0; s < grids_.size(); ++s)
        writeSeries(out, grids_[s].series, grids_[s].del, grids_[s].delT, listed[s]);
    std::fprintf(out, "  </Domain>\n</Xdmf>\n");
    // A write that failed on the way set the stream's error flag and errno; the close reports what
    // the last flush could not.
    const bool written = std::fflush(out) == 0 && std::ferror(out) == 0;
    const int reason = errno;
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
    if (error == 0 && std::rename(kNewName, kFileName) != 0) error = errno;
    if (error != 0 && opened) std::remove(kNewName);
    return error;
}
