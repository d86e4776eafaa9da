#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cells/Cell.hpp"
#include "cells/CellArena.hpp"
#include "cells/MaterialClasses.hpp"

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
    void push(std::uint32_t number) {
        bytes_.resize(bytes_.size() + width_);
        set(size() - 1, number);
    }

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

// The cell factory: the constructor arguments of every cell of a world, in linear index order,
// kept compactly until the cells are made. A world's createCells makes cell j with make(arena, j);
// the object-map reader fills the recipes from the MAT-file, tests fill them directly.
//
// Made with shareEqual, the recipes keep each distinct recipe once (the same class and the same
// values, bit for bit) and number the adds: add j made or found recipe numbers()[j]. A map written
// cell by cell is mostly a few materials, so its cells then take 4 bytes each instead of their
// arguments.
class CellRecipes {
public:
    explicit CellRecipes(bool shareEqual = false) : sharing_(shareEqual) {}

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

    // With shareEqual, each add's recipe number, in the order of the adds (moved out).
    CellRecipeNumbers takeNumbers() { return std::move(numbers_); }

private:
    template <class T>
    void add();
    // With shareEqual, drops the recipe just added if an equal one is kept, and numbers the add.
    void keepOrShare(std::size_t arenaBefore, std::size_t polesBefore);
    std::uint64_t hashOf(std::size_t j) const;
    bool equal(std::size_t a, std::size_t b) const;
    std::size_t endOf(std::size_t j) const {
        return j + 1 < starts_.size() ? starts_[j + 1] : values_.size();
    }
    // Rehashes the first count recipes into a table twice as large.
    void growTable(std::size_t count);

    std::vector<MaterialIndex> kinds_;
    std::vector<std::size_t> starts_;  // where recipe j's arguments begin in values_
    std::vector<double> values_;
    std::size_t arenaBytes_ = 0;
    std::size_t poleBytes_ = 0;

    bool sharing_ = false;
    // Open addressing over the kept recipes: recipe number + 1, 0 for an empty slot; at most half
    // full.
    std::vector<std::uint32_t> table_;
    CellRecipeNumbers numbers_{std::size_t{UINT32_MAX}};
};

