#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "cells/Cell.hpp"

// A bump allocator for the cells of one world. Cells made one after the other lie next to each
// other in memory, so a sweep in index order walks memory forward. Nothing is given back while the
// arena lives; the owning world lives until the process ends. Destroying the arena (tests only)
// runs every object's destructor and frees the blocks.
class CellArena {
public:
    explicit CellArena(std::size_t blockBytes = std::size_t{1} << 22) : blockBytes_(blockBytes) {}
    CellArena(const CellArena&) = delete;
    CellArena& operator=(const CellArena&) = delete;
    ~CellArena() {
        for (Cell* c : made_) c->~Cell();
    }

    // Makes the next blocks at least this big: a world that knows its cell count asks for one block
    // that holds all of its cells.
    void reserve(std::size_t bytes) {
        if (bytes > blockBytes_) blockBytes_ = bytes;
    }

    template <class T, class... Args>
    T* make(Args&&... args) {
        void* place = allocate(sizeof(T), alignof(T));
        T* object = new (place) T(std::forward<Args>(args)...);
        made_.push_back(object);
        return object;
    }

    std::size_t bytesUsed() const { return used_; }

    // Destroys every object made here and gives the memory back; pointers to them dangle after.
    void release() {
        for (Cell* c : made_) c->~Cell();
        std::vector<Cell*>().swap(made_);
        blocks_.clear();
        blocks_.shrink_to_fit();
        capacity_ = offset_ = 0;
    }

private:
    void* allocate(std::size_t size, std::size_t align) {
        std::size_t offset = (offset_ + align - 1) & ~(align - 1);
        if (blocks_.empty() || offset + size > capacity_) {
            capacity_ = size > blockBytes_ ? size : blockBytes_;
            blocks_.emplace_back(
                static_cast<std::byte*>(::operator new (capacity_, std::align_val_t{64})));
            offset = 0;
        }
        offset_ = offset + size;
        used_ += size;
        return blocks_.back().get() + offset;
    }

    struct BlockDelete {
        void operator()(std::byte* p) const { ::operator delete (p, std::align_val_t{64}); }
    };

    std::size_t blockBytes_;
    std::size_t capacity_ = 0;
    std::size_t offset_ = 0;
    std::size_t used_ = 0;
    std::vector<std::unique_ptr<std::byte, BlockDelete>> blocks_;
    std::vector<Cell*> made_;  // for the destructors when a test's world goes away
};
