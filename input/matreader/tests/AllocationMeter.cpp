// Counts the bytes held through operator new, for the tests that bound what a read allocates.
#include "AllocationMeter.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

std::size_t gHeld = 0;
std::size_t gPeak = 0;

void* take(std::size_t size) {
    // malloc may return null for size 0, which would be mistaken for lack of memory.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    // The usable size can exceed the size asked for. give() can ask for the same number again, so
    // no size has to be stored.
    gHeld += malloc_usable_size(p);
    if (gHeld > gPeak) gPeak = gHeld;
    return p;
}

void give(void* p) {
    if (p == nullptr) return;
    gHeld -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return take(size); }
void* operator new[](std::size_t size) { return take(size); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }

namespace matreader_test {

// The peak is shared by the whole program and restarts here, so a second meter disturbs one still
// in use.
AllocationMeter::AllocationMeter() : base_(gHeld) { gPeak = gHeld; }

std::size_t AllocationMeter::peak() const { return gPeak > base_ ? gPeak - base_ : 0; }

}  // namespace matreader_test
