// GrowableBuffer: the reusable buffer of the dictionary's line readers and
// text conversions: an array of units with a length, whose capacity grows by
// half again as often as needed.
//
// Thread safety: one thread at a time.
#ifndef JRX_UI_DICTIONARY_GROWABLEBUFFER_H
#define JRX_UI_DICTIONARY_GROWABLEBUFFER_H

#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace quarn_private {

template <typename Unit>
class GrowableBuffer {
public:
    explicit GrowableBuffer(size_t capacity = 0)
        : data_(capacity ? new Unit[capacity] : nullptr), capacity_(capacity) {}
    GrowableBuffer(const GrowableBuffer&) = delete;
    GrowableBuffer& operator=(const GrowableBuffer&) = delete;

    Unit* data() { return data_.get(); }
    const Unit* data() const { return data_.get(); }
    size_t size() const { return length_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return length_ == 0; }
    Unit operator[](size_t i) const { return data_[i]; }

    void clear() { length_ = 0; }
    // Sets the length; `length` must not exceed the capacity.
    void setSize(size_t length) { length_ = length; }
    // Makes room for at least `needed` units, keeping the contents.
    void reserve(size_t needed) {
        if (needed <= capacity_) return;
        size_t capacity = capacity_;
        while (capacity < needed) {
            const size_t grown = capacity + capacity / 2;
            if (grown <= capacity) {
                capacity = capacity < 2 ? 2 : needed;  // too small to grow by half, or overflowing
            } else {
                capacity = grown;
            }
        }
        std::unique_ptr<Unit[]> bigger(new Unit[capacity]);
        if (length_) std::memcpy(bigger.get(), data_.get(), length_ * sizeof(Unit));
        data_.swap(bigger);
        capacity_ = capacity;
    }
    void push_back(Unit unit) {
        if (length_ == capacity_) {
            if (length_ == static_cast<size_t>(-1)) throw std::length_error("GrowableBuffer");
            reserve(length_ + 1);
        }
        data_[length_++] = unit;
    }

private:
    std::unique_ptr<Unit[]> data_;
    size_t capacity_;
    size_t length_ = 0;
};

}  // namespace quarn_private

#endif
