// Building a world from its MAT-file: reading, links, PML thickness, output file and probes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cells/PMLCell.hpp"
#include "common/Fatal.hpp"
#include "common/StandardOutput.hpp"
#include "world/OutputFileTest.hpp"
#include "world/OutputIdentity.hpp"
#include "world/World3D.hpp"

World3D::World3D(const char* path, const char* mapName, const char* outName, OutputFileMode mode,
                 const PlaneChooser& choosePlanes, CellMaking making)
    : cellMaking(making) {
    readParameters(path, mapName, choosePlanes);
    linkNeighbours();
    countPMLs();
    if (outName == nullptr) return;
    // Created before the probe list is known, so a world without probes leaves an empty file.
    outFileName = outName;
    // Before anything is truncated: not the case, nor another output of the run.
    claimOutputFile(outName, path);
    int reason = 0;
    if (mode == OutputFileMode::create) {
        outFile = std::fopen(outName, "wb+");
        if (outFile == nullptr) reason = errno;
        // Unbuffered: the records go to the descriptor a step at a time (writeRecords), and no
        // completed step waits in a buffer for the end of the process.
        if (outFile != nullptr) std::setvbuf(outFile, nullptr, _IONBF, 0);
    } else if (mode == OutputFileMode::resume) {
        // Neither emptied nor cut yet: the checkpoint, read later, says where it ends.
        const int fd = ::open(outName, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        outFile = fd >= 0 ? ::fdopen(fd, "rb+") : nullptr;
        if (outFile != nullptr) std::setvbuf(outFile, nullptr, _IONBF, 0);
        if (outFile == nullptr) {
            reason = errno;
            if (fd >= 0) ::close(fd);
        }
    } else {
        reason = reasonOutputFileCannotBeCreated(outName);
    }
    if (reason != 0)
        fatal("Cannot create output file %s: %s. Exiting...\n", outName, std::strerror(reason));
    const std::string indexName = std::string(mapName) + "_outputIndices";
    readOutputIndices(path, indexName.c_str());
}

// Counts PML cells from the low end of the three centre lines, stopping at the first other cell;
// measured on the census, so it needs no cell objects.
void World3D::measurePMLs() {
    nPMLx = nPMLy = nPMLz = 0;
    if (cellCount() > 0) {
        const MaterialIndex pml = materialIndex<PMLCell>();
        while (nPMLx < NX && census.onLineX(nPMLx) == pml) ++nPMLx;
        while (nPMLy < NY && census.onLineY(nPMLy) == pml) ++nPMLy;
        while (nPMLz < NZ && census.onLineZ(nPMLz) == pml) ++nPMLz;
    }
}

void World3D::countPMLs() {
    measurePMLs();
    printLog("Number of PMLs in x-y-z: %d %d %d\n", nPMLx, nPMLy, nPMLz);
}
