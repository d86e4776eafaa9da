#include "snapshots/XdmfIndex.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Fatal.hpp"
#include "snapshots/SnapshotComponents.hpp"
#include "snapshots/SnapshotWriter.hpp"
#include "world/World3D.hpp"

namespace {

constexpr const char* kFileName = kXdmfIndexFileName;

// One series: its frames in time order. Series names are letters, digits and underscores, so
// nothing in the file needs escaping.
void writeSeries(std::FILE* out, const SnapshotSeries& s, const World3D& w) {
    const long long nx = s.extent(0), ny = s.extent(1), nz = s.extent(2);
    const char* name = s.name.c_str();
    std::fprintf(
        out, "    <Grid Name=\"%s\" GridType=\"Collection\" CollectionType=\"Temporal\">\n", name);
    for (std::int64_t f = 0; f < s.frames(); ++f) {
        const double time = static_cast<double>(s.stepOf(f)) * w.delT;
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
                     s.first[2] * w.delZ, s.first[1] * w.delY, s.first[0] * w.delX, w.delZ, w.delY,
                     w.delX);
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

void writeXdmfIndex(const std::vector<SnapshotSeries>& series, const SnapshotWorlds& worlds) {
    std::FILE* out = std::fopen(kFileName, "w");
    if (out == nullptr)
        fatal("Cannot create snapshot file %s: %s. Exiting...\n", kFileName, std::strerror(errno));
    std::fprintf(out,
                 "<?xml version=\"1.0\" ?>\n"
                 "<!DOCTYPE Xdmf SYSTEM \"Xdmf.dtd\" []>\n"
                 "<Xdmf Version=\"3.0\">\n"
                 "  <Domain>\n");
    for (const SnapshotSeries& s : series) writeSeries(out, s, worlds[s.world]);
    std::fprintf(out, "  </Domain>\n</Xdmf>\n");
    // A write that failed on the way set the stream's error flag and errno; the close reports what
    // the last flush could not.
    const bool written = std::fflush(out) == 0 && std::ferror(out) == 0;
    const int reason = errno;
    if (std::fclose(out) != 0 || !written)
        fatal("Error writing snapshot file %s: %s. Exiting...\n", kFileName,
              std::strerror(written ? errno : reason));
}
