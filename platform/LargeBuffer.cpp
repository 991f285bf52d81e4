#include "platform/LargeBuffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace platform {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kPage = 4096;

size_t roundUp(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

// `size` bytes at a 2 MiB boundary: maps 2 MiB more than needed and unmaps
// what lies before the boundary and after the block. (Unused in builds
// that keep every block on the heap.)
[[maybe_unused]] uint8_t* mapAligned(size_t size) {
    const size_t length = roundUp(size, kPage);
    if (length < size || length + kHugePage < length) return nullptr;
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = roundUp(start, kHugePage);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t tail = aligned + length;
    const uintptr_t mapEnd = start + length + kHugePage;
    if (mapEnd > tail) munmap(reinterpret_cast<void*>(tail), mapEnd - tail);
    // Only a hint: without huge pages the block works the same.
    madvise(reinterpret_cast<void*>(aligned), size / kHugePage * kHugePage, MADV_HUGEPAGE);
    return reinterpret_cast<uint8_t*>(aligned);
}

}  // namespace

LargeBuffer LargeBuffer::allocate(size_t size) {
    if (size == 0) return LargeBuffer();
#ifndef JRX_ADDRESS_SANITIZER
    if (size >= kHugePage) {
        uint8_t* p = mapAligned(size);
        return p ? LargeBuffer(p, size, true) : LargeBuffer();
    }
#endif
    uint8_t* p = new (std::nothrow) uint8_t[size];
    return p ? LargeBuffer(p, size, false) : LargeBuffer();
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = other.data_;
        size_ = other.size_;
        mapped_ = other.mapped_;
        other.release();
    }
    return *this;
}

void LargeBuffer::reset() {
    if (!data_) return;
    if (mapped_)
        munmap(data_, roundUp(size_, kPage));
    else
        delete[] data_;
    release();
}

}  // namespace platform
