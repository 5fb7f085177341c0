/*
 * Replaces every global operator new and delete with versions built on malloc, posix_memalign and
 * free. Each allocation adds the block's usable size to a live total, each release subtracts it,
 * and a shared peak is raised whenever the live total passes it. PeakHeap's constructor records
 * the current live total as its base and resets the peak to it; added() then reports how far the
 * peak has risen above that base. The peak is one global, so constructing a second PeakHeap resets
 * it for any other still in scope.
 */
#include "PeakHeap.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

// Bytes currently held, counted with malloc_usable_size rather than the requested size, so
// allocator rounding is included.
std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void count(void* block) {
    // The value of += is the new total, so each thread compares the total its own allocation
    // produced.
    const std::size_t live = gLive += malloc_usable_size(block);
    std::size_t peak = gPeak.load();
    // On failure compare_exchange_weak reloads peak with the stored value. The loop therefore
    // stops once the stored peak is at least live, even under concurrent raises or a spurious
    // failure of the weak form.
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
}

void* countedAllocate(std::size_t size) noexcept {
    // A zero-size request asks for one byte, so a usable non-null block comes back as operator new
    // requires.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) count(block);
    return block;
}

void* countedAllocate(std::size_t size, std::align_val_t alignment) noexcept {
    // posix_memalign needs an alignment that is a multiple of sizeof(void*); with 8-byte pointers
    // a requested alignment of 4 becomes 8.
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    void* block = nullptr;
    // A nonzero result means nothing was allocated, so nothing is counted.
    if (posix_memalign(&block, align, size == 0 ? 1 : size) != 0) return nullptr;
    count(block);
    return block;
}

// An empty pack picks the plain overload and one align_val_t picks the aligned one, so both
// throwing forms share this path.
template <class... Alignment>
void* allocateOrThrow(std::size_t size, Alignment... alignment) {
    void* block = countedAllocate(size, alignment...);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// Blocks from posix_memalign are released with free as well, so every delete form can end here.
// The size is read before free, while the block is still live.
void countedFree(void* block) noexcept {
    if (block == nullptr) return;
    gLive -= malloc_usable_size(block);
    std::free(block);
}

}  // namespace

// Every form of the global operators, so that no block is taken by one allocator and given
// back to another.
void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateOrThrow(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateOrThrow(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return countedAllocate(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return countedAllocate(size, alignment);
}

// Size and alignment hints are ignored, because the block's own usable size is what was counted.
void operator delete(void* block) noexcept { countedFree(block); }
void operator delete[](void* block) noexcept { countedFree(block); }
void operator delete(void* block, std::size_t) noexcept { countedFree(block); }
void operator delete[](void* block, std::size_t) noexcept { countedFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { countedFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { countedFree(block); }
void operator delete(void* block, std::align_val_t) noexcept { countedFree(block); }
void operator delete[](void* block, std::align_val_t) noexcept { countedFree(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { countedFree(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { countedFree(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { countedFree(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { countedFree(block); }

namespace qvrn::test {

PeakHeap::PeakHeap() : base_(gLive.load()) { gPeak = base_; }

// Example: base 1000 bytes, live rises to 5000 and falls to 1200; added() returns 4000.
std::size_t PeakHeap::added() const { return gPeak.load() - base_; }

}  // namespace qvrn::test
