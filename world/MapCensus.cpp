/*
 * Tallies a world's cells per plane and along three centre lines as they are noted one by one, and
 * answers later queries from those tallies. A start must come first, since it sets the extents
 * that turn a cell index into x, y and z and empties the previous world's tallies. The vectors
 * grow only as far as the noted cells reach, so each query checks its index and reports zero or
 * kNotAMaterial beyond the end.
 */
#include "world/MapCensus.hpp"

#include "cells/PMLCell.hpp"

namespace {

// Sets entry i of values, which grows as far as it must: a file may declare far more cells than
// it holds, so nothing is sized by the declared extents before the values arrive.
template <class T>
T& grownTo(std::vector<T>& values, std::size_t i, T fill) {
    if (i >= values.size()) values.resize(i + 1, fill);
    return values[i];
}

}  // namespace

void MapCensus::start(std::int32_t nx, std::int32_t ny, std::int32_t nz, bool countPlanes) {
    nx_ = nx, ny_ = ny, nz_ = nz;
    countPlanes_ = countPlanes;
    for (auto* line : {&lineX_, &lineY_, &lineZ_}) line->clear();
    classCounts_.clear();
    pmlAtX_.clear();
    objectBytes_.clear();
    arrayBytes_.clear();
    next_ = 0;
    x_ = y_ = z_ = 0;
}

MaterialIndex MapCensus::on(const std::vector<MaterialIndex>& line, std::int32_t i) {
    const auto at = static_cast<std::size_t>(i);
    return at < line.size() ? line[at] : kNotAMaterial;
}

std::uint64_t MapCensus::cellsOf(std::int32_t z, MaterialIndex kind) const {
    const std::size_t at = static_cast<std::size_t>(z) * kMaterialCount + kind;
    return at < classCounts_.size() ? classCounts_[at] : 0;
}

std::uint32_t MapCensus::pmlCellsAt(std::int32_t z, std::int32_t x) const {
    const std::size_t at =
        static_cast<std::size_t>(z) * static_cast<std::size_t>(nx_) + static_cast<std::size_t>(x);
    return at < pmlAtX_.size() ? pmlAtX_[at] : 0;
}

std::size_t MapCensus::objectBytes(std::int32_t z0, std::int32_t z1) const {
    std::size_t bytes = 0;
    for (auto z = static_cast<std::size_t>(z0); z < static_cast<std::size_t>(z1); ++z)
        if (z < objectBytes_.size()) bytes += objectBytes_[z];
    return bytes;
}

std::size_t MapCensus::arrayBytes(std::int32_t z0, std::int32_t z1) const {
    std::size_t bytes = 0;
    for (auto z = static_cast<std::size_t>(z0); z < static_cast<std::size_t>(z1); ++z)
        if (z < arrayBytes_.size()) bytes += arrayBytes_[z];
    return bytes;
}

// Byte counts and class counts add up, so a cell noted twice between two starts is counted twice.
void MapCensus::note(std::size_t j, MaterialIndex kind, std::size_t objectBytes,
                     std::size_t arrayBytes) {
    // Only a jump in the index pays for the divisions. With nx 4 and ny 3, cell 17 gives x = 1, y
    // = 4 % 3 = 1 and z = 1, and counting goes on from there.
    if (j != next_) {
        const auto nx = static_cast<std::size_t>(nx_), ny = static_cast<std::size_t>(ny_);
        x_ = static_cast<std::int32_t>(j % nx);
        y_ = static_cast<std::int32_t>(j / nx % ny);
        z_ = static_cast<std::int32_t>(j / nx / ny);
    }
    const std::int32_t x = x_, y = y_, z = z_;
    const auto zAt = static_cast<std::size_t>(z);
    // The halves round down, so a world with ny 1 has its centre at y = 0 and its single row is
    // recorded.
    if (y == ny_ / 2 && z == nz_ / 2) grownTo(lineX_, static_cast<std::size_t>(x), kNotAMaterial) = kind;
    if (x == nx_ / 2 && z == nz_ / 2) grownTo(lineY_, static_cast<std::size_t>(y), kNotAMaterial) = kind;
    if (x == nx_ / 2 && y == ny_ / 2) grownTo(lineZ_, zAt, kNotAMaterial) = kind;
    grownTo(objectBytes_, zAt, std::size_t{0}) += objectBytes;
    grownTo(arrayBytes_, zAt, std::size_t{0}) += arrayBytes;
    // A kind of kMaterialCount or more would land in the next plane's counters, so it is left out.
    if (countPlanes_ && kind < kMaterialCount) {
        ++grownTo(classCounts_, zAt * kMaterialCount + kind, std::uint64_t{0});
        if (kind == materialIndex<PMLCell>())
            ++grownTo(pmlAtX_, zAt * static_cast<std::size_t>(nx_) + static_cast<std::size_t>(x),
                      std::uint32_t{0});
    }
    next_ = j + 1;
    if (++x_ == nx_) {
        x_ = 0;
        if (++y_ == ny_) y_ = 0, ++z_;
    }
}
