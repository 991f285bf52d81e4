// LargeBuffer: an owned block of memory for a large buffer that is filled
// front to back and used again and again (a download's segment buffers).
//
// A block of at least 2 MiB is mapped on its own, aligned to 2 MiB, and its
// whole 2 MiB pieces are offered to the kernel's transparent huge pages: a
// segment buffer is then filled with one page fault per 2 MiB instead of one
// per 4 KiB, which on a paced download cost more CPU than its network reads.
// Smaller blocks, and every block in builds under AddressSanitizer (which
// only checks heap memory), come from the heap. Contents are undefined.
//
// Threads: an object is used by one thread at a time; it may move between
// threads.
#ifndef JRX_PLATFORM_LARGEBUFFER_H
#define JRX_PLATFORM_LARGEBUFFER_H

#include <cstddef>
#include <cstdint>

namespace platform {

class LargeBuffer {
public:
    LargeBuffer() = default;
    // A block of `size` bytes; empty when `size` is 0 or memory cannot be had.
    static LargeBuffer allocate(size_t size);

    ~LargeBuffer() { reset(); }
    LargeBuffer(LargeBuffer&& other) noexcept : data_(other.data_), size_(other.size_), mapped_(other.mapped_) {
        other.release();
    }
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    // Null when empty.
    uint8_t* get() const { return data_; }
    size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    uint8_t& operator[](size_t i) const { return data_[i]; }
    // Frees the block; the buffer is empty afterwards.
    void reset();

private:
    LargeBuffer(uint8_t* data, size_t size, bool mapped) : data_(data), size_(size), mapped_(mapped) {}
    void release() {
        data_ = nullptr;
        size_ = 0;
        mapped_ = false;
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;  // true: mapped on its own, else from the heap
};

}  // namespace platform

#endif  // JRX_PLATFORM_LARGEBUFFER_H
