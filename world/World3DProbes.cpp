// The probe list of a world and the records it appends to its output file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Fatal.hpp"
#include "common/StandardOutput.hpp"
#include "input/MatFile.hpp"
#include "input/MatOpening.hpp"
#include "input/RealValues.hpp"
#include "world/World3D.hpp"

namespace {

// Ends the run unless the truncated index value lies in 0 .. extent - 1.
std::int32_t gridIndex(double value, std::int32_t extent, char axis, std::size_t probe,
                       const char* varName) {
    if (!(value > -1.0 && value < static_cast<double>(extent)))
        fatal("Column %zu of %s has %c index %g, outside the grid's 0 to %d. Exiting...\n", probe,
              varName, axis, value, extent - 1);
    return static_cast<std::int32_t>(value);
}

}  // namespace

void World3D::readOutputIndices(const char* path, const char* varName) {
    printLog("Reading file %s...\n\n", path);
    std::unique_ptr<MatFile> file = openForReading(path);
    MatVariable variable = file->get(varName);
    if (!variable) {
        printLog("Variable %s not found in %s. No outputting will be done.\n", varName, path);
        if (outFile) std::fclose(outFile);  // none when the world was built without it
        outFile = nullptr;
        closeAfterReading(*file, path);
        return;
    }
    const MatArrayView array = variable.array();
    requireRealVariable(array, varName);
    if (array.rank() != 2) fatal("Variable %s is not 2D. Exiting...\n", varName);
    if (array.extent(0) != 3) fatal("Variable %s does not have 3 rows. Exiting...\n", varName);
    const std::size_t probes = array.extent(1);
    if (probes > INT32_MAX) fatal("Variable %s has too many columns. Exiting...\n", varName);
    numOutputCells = static_cast<std::int32_t>(probes);
    printLog("There are %d output cells in %s.\n", numOutputCells, varName);

    std::vector<double> values(3 * probes);
    array.copyReals(values.data(), values.size());
    variable.release();
    outX.resize(probes);
    outY.resize(probes);
    outZ.resize(probes);
    stepRecords.resize(6 * probes);
    for (std::size_t i = 0; i < probes; ++i) {
        outX[i] = gridIndex(values[3 * i], NX, 'x', i, varName);
        outY[i] = gridIndex(values[3 * i + 1], NY, 'y', i, varName);
        outZ[i] = gridIndex(values[3 * i + 2], NZ, 'z', i, varName);
    }
    closeAfterReading(*file, path);
}

void World3D::writeOutput() {
    if (numOutputCells == 0) return;
    double* out = stepRecords.data();
    for (std::int32_t i = 0; i < numOutputCells; ++i) {
        const auto p = static_cast<std::size_t>(i);
        const Cell* c = cellAt(outX[p], outY[p], outZ[p]);
        const double record[6] = {c->Ex, c->Ey, c->Ez, c->Hx, c->Hy, c->Hz};
        out = std::copy(record, record + 6, out);
    }
    writeRecords(stepRecords.data(), static_cast<std::size_t>(numOutputCells));
}

void World3D::writeRecords(const double* records, std::size_t count) const {
    if (count == 0) return;
    const int fd = fileno(outFile);
    const char* bytes = reinterpret_cast<const char*>(records);
    const std::size_t size = 6 * count * sizeof(double);
    std::size_t done = 0;
    while (done < size) {
        // A write may take only part (a file that reaches its size limit, a pipe); the rest
        // follows, and a signal's interruption is retried.
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            const int reason = n < 0 ? errno : ENOSPC;
            // The step's part of a record comes back out, so that the file ends with a whole step.
            const off_t end = lseek(fd, 0, SEEK_CUR);
            if (done > 0 && end >= static_cast<off_t>(done) &&
                ftruncate(fd, end - static_cast<off_t>(done)) != 0) {
                // Not a file that can be cut (a device): the message says all there is.
            }
            fatal("Error writing output file %s: %s. Exiting...\n", outFileName.c_str(),
                  std::strerror(reason));
        }
    }
}

void World3D::checkOutputHolds(std::int64_t step) const {
    if (outFile == nullptr) return;
    const long long bytes = 48LL * numOutputCells * step;
    struct stat info {};
    if (::fstat(fileno(outFile), &info) != 0)
        fatal("Error writing output file %s: %s. Exiting...\n", outFileName.c_str(),
              std::strerror(errno));
    if (info.st_size < bytes)
        fatal("Cannot resume: %s holds %lld bytes, fewer than the %lld of the %lld time steps "
              "before the checkpoint. Exiting...\n",
              outFileName.c_str(), static_cast<long long>(info.st_size), bytes,
              static_cast<long long>(step));
}

void World3D::resumeOutputAfter(std::int64_t step) {
    if (outFile == nullptr) return;
    checkOutputHolds(step);
    const long long bytes = 48LL * numOutputCells * step;
    // The records go to the descriptor (writeRecords), so it is the descriptor that is placed.
    if (::ftruncate(fileno(outFile), bytes) != 0 || ::lseek(fileno(outFile), 0, SEEK_END) < 0)
        fatal("Error writing output file %s: %s. Exiting...\n", outFileName.c_str(),
              std::strerror(errno));
}

int World3D::outputDescriptor() const { return outFile != nullptr ? fileno(outFile) : -1; }

void World3D::finishOutput() {
    if (outFile != nullptr && std::fflush(outFile) != 0)
        fatal("Error writing output file %s: %s. Exiting...\n", outFileName.c_str(),
              std::strerror(errno));
}
