/*
 * Replaces the program's global allocation operators so that tests can count blocks and bytes and
 * force one failure. The plain forms go through Allocate and Release; the aligned forms build on
 * the same two functions, so the shared atomic counters see both kinds and an aligned block counts
 * as one allocation. The throwing forms turn a null result into std::bad_alloc, while the nothrow
 * forms hand it on.
 */
#include "counting_new.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_live{0};
// Call numbers start at 1, which leaves 0 free to mean that no allocation fails.
std::atomic<long> g_failAt{0};
std::atomic<long> g_bytes{0};

void* Allocate(std::size_t size) noexcept {
    // Taken once into a local, so that calls on several threads each compare their own number. A
    // failed call still uses up a number and adds its bytes.
    const long n = ++g_allocations;
    g_bytes += static_cast<long>(size);
    if (g_failAt != 0 && n == g_failAt) {
        return nullptr;
    }
    // malloc(0) may return null, which would look like a failure here; operator new must return a
    // non-null pointer for size 0 too.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) {
        ++g_live;
    }
    return p;
}

void* AllocateOrThrow(std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void Release(void* p) noexcept {
    if (p != nullptr) {
        --g_live;
        std::free(p);
    }
}

// Over-aligned blocks: one counted allocation with room to align, the block
// it came from kept just before the aligned address.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    const auto align = static_cast<std::uintptr_t>(alignment);
    // Room for the stored pointer and the largest shift; BytesAllocated grows by this whole sum.
    void* raw = Allocate(size + align + sizeof(void*));
    if (raw == nullptr) {
        return nullptr;
    }
    // Leaves space for the pointer, then rounds up to a multiple of align, a power of two. With
    // raw at 1008, align 64 and 8-byte pointers, 1079 is cut to 1024 and the pointer goes to 1016.
    const std::uintptr_t at =
        (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*) + align - 1) & ~(align - 1);
    reinterpret_cast<void**>(at)[-1] = raw;
    return reinterpret_cast<void*>(at);
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    void* p = AllocateAligned(size, alignment);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void ReleaseAligned(void* p) noexcept {
    if (p != nullptr) {
        // malloc's own pointer must be freed, not p, which lies inside the block.
        Release(static_cast<void**>(p)[-1]);
    }
}

}  // namespace

namespace qztest {

long AllocationCount() {
    return g_allocations;
}
long LiveAllocations() {
    return g_live;
}
long BytesAllocated() {
    return g_bytes;
}
void FailAllocationAt(long callNumber) {
    g_failAt = callNumber;
}

}  // namespace qztest

void* operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}
void operator delete(void* p, std::align_val_t) noexcept {
    ReleaseAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    ReleaseAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    ReleaseAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    ReleaseAligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    ReleaseAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    ReleaseAligned(p);
}
