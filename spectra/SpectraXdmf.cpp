/*
 * Writes the XML index through which viewers read magnitudes straight from the bytes of
 * spectra.h5. writeSpectraIndex nests grids by request, frequency and component and leaves the
 * innermost to writeComponent, which describes the mesh and points at the values. The offsets are
 * those writeSpectraFile returned for the same list of patches, so that function must have run
 * first.
 */
#include "spectra/SpectraXdmf.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Fatal.hpp"
#include "snapshots/XdmfValues.hpp"
#include "world/World3D.hpp"

namespace {

constexpr const char* kNewName = "spectra.xdmf.new";

void writeComponent(std::FILE* out, const SpectrumRequest& q, const World3D& w, int k,
                    std::uint64_t offset, std::size_t f) {
    const long long nx = q.extent(0), ny = q.extent(1), nz = q.extent(2);
    const SnapshotComponent& c = kSnapshotComponents[static_cast<std::size_t>(k)];
    const double del[3] = {w.delX, w.delY, w.delZ};
    double origin[3];
    // The component's place within the cell shifts the whole mesh: first 10 with offset 0.5 and a
    // step of 0.001 starts at 0.0105. The values are printed z first, to match the dimensions.
    for (int a = 0; a < 3; ++a) origin[a] = (q.first[a] + c.offset[a]) * del[a];
    // Seventeen significant digits are enough to read a double back unchanged.
    std::fprintf(out,
                 "      <Grid Name=\"%s_%s\" GridType=\"Uniform\">\n"
                 "        <Topology TopologyType=\"3DCoRectMesh\" Dimensions=\"%lld %lld %lld\"/>\n"
                 "        <Geometry GeometryType=\"ORIGIN_DXDYDZ\">\n"
                 "          <DataItem Name=\"Origin\" Dimensions=\"3\" NumberType=\"Float\" "
                 "Precision=\"8\" Format=\"XML\">%.17g %.17g %.17g</DataItem>\n"
                 "          <DataItem Name=\"Spacing\" Dimensions=\"3\" NumberType=\"Float\" "
                 "Precision=\"8\" Format=\"XML\">%.17g %.17g %.17g</DataItem>\n"
                 "        </Geometry>\n"
                 "        <Attribute Name=\"%s_abs\" AttributeType=\"Scalar\" Center=\"Node\">\n",
                 q.name.c_str(), c.name, nz, ny, nx, origin[2], origin[1], origin[0], del[2],
                 del[1], del[0], c.name);
    // The dataset path must match the group and the _abs name that the HDF5 writer gave; f picks
    // one frequency's block behind the dataset's offset.
    writeXdmfValues(out, kSpectraFileName, "/" + q.name + "/" + c.name + "_abs", nx, ny, nz,
                    static_cast<long long>(q.frequencies.size()), static_cast<long long>(f),
                    offset);
    std::fprintf(out,
                 "        </Attribute>\n"
                 "        <Attribute Name=\"frequency\" AttributeType=\"Scalar\" Center=\"Grid\">\n"
                 "          <DataItem Dimensions=\"1\" NumberType=\"Float\" Precision=\"8\" "
                 "Format=\"XML\">%.17g</DataItem>\n"
                 "        </Attribute>\n"
                 "      </Grid>\n",
                 q.frequencies[f]);
}

}  // namespace

void writeSpectraIndex(const std::vector<SpectrumRequest>& requests, const SnapshotWorlds& worlds,
                       const std::vector<DftPatch>& patches, const SpectraOffsets& offsets) {
    std::FILE* out = std::fopen(kNewName, "w");
    if (out == nullptr)
        fatal("Cannot create spectrum file %s: %s. Exiting...\n", kSpectraIndexName,
              std::strerror(errno));
    std::fprintf(out, "<?xml version=\"1.0\" ?>\n<Xdmf Version=\"3.0\">\n  <Domain>\n");
    // Request names are letters, digits and underscores: nothing needs escaping.
    for (std::size_t r = 0; r < requests.size(); ++r) {
        const SpectrumRequest& q = requests[r];
        // Flux requests have no magnitude dataset, and their offsets are 0, so they get no grid.
        if (q.kind != SpectrumKind::fields) continue;
        std::fprintf(out,
                     "    <Grid Name=\"%s\" GridType=\"Collection\" CollectionType=\"Temporal\">\n",
                     q.name.c_str());
        for (std::size_t f = 0; f < q.frequencies.size(); ++f) {
            std::fprintf(out,
                         "    <Grid Name=\"%s_%zu\" GridType=\"Collection\" "
                         "CollectionType=\"Spatial\">\n      <Time Value=\"%zu\"/>\n",
                         q.name.c_str(), f, f);
            // p indexes patches and offsets alike, so the two lists must keep the same length and
            // order.
            for (std::size_t p = 0; p < patches.size(); ++p)
                if (patches[p].request == r)
                    writeComponent(out, q, worlds[q.world], patches[p].component, offsets[p], f);
            std::fprintf(out, "    </Grid>\n");
        }
        std::fprintf(out, "    </Grid>\n");
    }
    std::fprintf(out, "  </Domain>\n</Xdmf>\n");
    const bool written = std::ferror(out) == 0;
    // Saved at once because fclose may change errno.
    const int error = errno;
    // fclose comes first in the condition so that the stream is closed even after a failed write.
    // It also flushes the last buffered text, so a full disk may show up only here.
    if (std::fclose(out) != 0 || !written) {
        // The reason is fixed before the partial file is removed, as remove can set errno too. An
        // earlier write error takes precedence over one from closing.
        const int reason = written ? errno : error;
        std::remove(kNewName);
        fatal("Error writing spectrum file %s: %s. Exiting...\n", kSpectraIndexName,
              std::strerror(reason));
    }
    if (std::rename(kNewName, kSpectraIndexName) != 0)
        fatal("Cannot create spectrum file %s: %s. Exiting...\n", kSpectraIndexName,
              std::strerror(errno));
}
