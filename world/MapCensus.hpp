#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cells/MaterialClasses.hpp"

// What is known of a world's cells before they are made, gathered as its map is read, without a
// record per cell: the classes along the three centre lines, on which the PML thickness is counted,
// the memory each plane's cells take, and, when asked for, each plane's count of cells of each class
// and of PML cells at each x (on which the ranks' slabs are chosen and the run's memory estimated).
class MapCensus {
public:
    void start(std::int32_t nx, std::int32_t ny, std::int32_t nz, bool countPlanes);
    // Cell j's class, and the bytes its object and its own arrays take. Cells noted in index order
    // cost no division.
    void note(std::size_t j, MaterialIndex kind, std::size_t objectBytes = 0,
              std::size_t arrayBytes = 0);
    // The bytes the objects, and the arrays, of the cells of planes [z0, z1) take.
    std::size_t objectBytes(std::int32_t z0, std::int32_t z1) const;
    std::size_t arrayBytes(std::int32_t z0, std::int32_t z1) const;

    // The class of the cell at x on the line (y = NY / 2, z = NZ / 2), and the like for y and z;
    // kNotAMaterial where the map had no cell.
    MaterialIndex onLineX(std::int32_t x) const { return on(lineX_, x); }
    MaterialIndex onLineY(std::int32_t y) const { return on(lineY_, y); }
    MaterialIndex onLineZ(std::int32_t z) const { return on(lineZ_, z); }

    bool countsPlanes() const { return countPlanes_; }
    // Plane z's cells of class kind, and its PML cells at x.
    std::uint64_t cellsOf(std::int32_t z, MaterialIndex kind) const;
    std::uint32_t pmlCellsAt(std::int32_t z, std::int32_t x) const;

private:
    static MaterialIndex on(const std::vector<MaterialIndex>& line, std::int32_t i);

    std::int32_t nx_ = 0, ny_ = 0, nz_ = 0;
    bool countPlanes_ = false;
    std::vector<MaterialIndex> lineX_, lineY_, lineZ_;
    // Each grows with the cells noted, never by the extents a file declares.
    std::vector<std::uint64_t> classCounts_;             // [z * kMaterialCount + class]
    std::vector<std::uint32_t> pmlAtX_;                  // [z * NX + x]
    std::vector<std::size_t> objectBytes_, arrayBytes_;  // per plane
    // The position of the cell after the last one noted, so that the next one in index order is
    // found by counting.
    std::size_t next_ = 0;
    std::int32_t x_ = 0, y_ = 0, z_ = 0;
};
