/*
 * Counts every allocation that goes through the replaced global new and delete. gLive holds the
 * usable bytes now live, and gPeak holds the most seen, raised by a compare-exchange loop. A
 * PeakHeap resets gPeak to the live count and reports the rise above it.
 */
#include "PeakHeap.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void* countedAllocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    // Counts the usable size rather than the request, so what is added here matches what free
    // subtracts without knowing the request.
    const std::size_t live = gLive += malloc_usable_size(block);
    std::size_t peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
    return block;
}

void countedFree(void* block) noexcept {
    if (block == nullptr) return;
    gLive -= malloc_usable_size(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
void operator delete(void* block) noexcept { countedFree(block); }
void operator delete[](void* block) noexcept { countedFree(block); }
void operator delete(void* block, std::size_t) noexcept { countedFree(block); }
void operator delete[](void* block, std::size_t) noexcept { countedFree(block); }

namespace qvrn::test {

PeakHeap::PeakHeap() : base_(gLive.load()) { gPeak = base_; }

std::size_t PeakHeap::added() const { return gPeak.load() - base_; }

}  // namespace qvrn::test
