#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cells/Cell.hpp"
#include "cells/CellArena.hpp"
#include "cells/MaterialClasses.hpp"

// The cell factory: the constructor arguments of every cell of a world, in linear index order,
// kept compactly until the cells are made. A world's createCells makes cell j with make(arena, j);
// the object-map reader fills the recipes from the MAT-file, tests fill them directly.
class CellRecipes {
public:
    void reserve(std::size_t cells);
    void addDielectric(double epsr);
    void addPML(double Sx, double Sy, double Sz, double Kx, double Ky, double Kz, double epsr);
    // Each array holds at least numPoles values; they are copied.
    void addLorentz(std::int32_t numPoles, const double* plasmon, const double* oscillator,
                    const double* damping);

    std::size_t size() const { return kinds_.size(); }
    // The index of recipe j's class in the list of material classes.
    MaterialIndex kind(std::size_t j) const { return kinds_[j]; }
    // The arena space the cell objects of all recipes take, for one arena block.
    std::size_t arenaBytes() const { return arenaBytes_; }
    // What the cells allocate beyond their objects: the Lorentz cells' pole arrays.
    std::size_t poleBytes() const { return poleBytes_; }

    // The arena space the cell of recipe j takes (its object, as the arena aligns it).
    std::size_t cellBytes(std::size_t j) const;
    // What the cell of recipe j allocates beyond its object (a Lorentz cell's pole arrays).
    std::size_t poleBytes(std::size_t j) const;

    // Makes the cell of recipe j in arena.
    Cell* make(CellArena& arena, std::int32_t j) const;

private:
    template <class T>
    void add();

    std::vector<MaterialIndex> kinds_;
    std::vector<std::size_t> starts_;  // where recipe j's arguments begin in values_
    std::vector<double> values_;
    std::size_t arenaBytes_ = 0;
    std::size_t poleBytes_ = 0;
};

// Each cell's recipe number, in as few bytes as the count of recipes needs: one for up to 256
// recipes (a compact map's usual few materials), two up to 65,536, four beyond.
class CellRecipeNumbers {
public:
    explicit CellRecipeNumbers(std::size_t recipes = 0)
        : width_(recipes <= 256 ? 1 : recipes <= 65536 ? 2 : 4) {}

    bool empty() const { return bytes_.empty(); }
    std::size_t size() const { return bytes_.size() / width_; }
    std::size_t capacity() const { return bytes_.capacity() / width_; }
    void reserve(std::size_t n) { bytes_.reserve(n * width_); }
    void resize(std::size_t n) { bytes_.resize(n * width_, 0); }

    void set(std::size_t j, std::uint32_t number) {
        std::uint8_t* at = bytes_.data() + j * width_;
        for (std::size_t b = 0; b < width_; ++b) at[b] = static_cast<std::uint8_t>(number >> 8 * b);
    }
    std::uint32_t operator[](std::size_t j) const {
        const std::uint8_t* at = bytes_.data() + j * width_;
        std::uint32_t number = 0;
        for (std::size_t b = 0; b < width_; ++b) number |= std::uint32_t{at[b]} << 8 * b;
        return number;
    }

private:
    std::size_t width_;
    std::vector<std::uint8_t> bytes_;
};
