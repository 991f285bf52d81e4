/*
 * Holds the segments of one download as an owned array of Segment pointers, with one lock held for
 * the whole of each public call. Filling a slot first makes any old segment release its buffer and
 * deletes it, then attaches the new segment to buffers_. Freeing and clearing release the buffer
 * before deleting the segment in the same way. clear and the destructor call trim on the store
 * only after the pool lock is released. Every handed-out pointer stays at its address when the
 * array grows.
 */
#include "download/SegmentPool.h"

#include <new>

#include "download/VizLogger.h"

SegmentPool::SegmentPool() {
    lock_.init();
}

SegmentPool::~SegmentPool() {
    clear();
    lock_.destroy();
}

void SegmentPool::clear() {
    {
        DLEMutexLocker hold(lock_);
        clearLocked();
    }
    // trim runs after the pool lock is dropped; by then every segment has released its buffer, so
    // nothing kept remains.
    buffers_.trim();
}

void SegmentPool::clearLocked() {
    if (slots_) {
        for (uint32_t i = 0; i < slotCount_; ++i) {
            if (slots_[i]) {
                // Each occupied slot releases its buffer before its segment is deleted.
                slots_[i]->releaseBuffer();
                delete slots_[i];
            }
        }
        delete[] slots_;
    }
    slots_ = nullptr;
    slotCount_ = 0;
}

bool SegmentPool::allocate(uint32_t n) {
    DLEMutexLocker hold(lock_);
    // The old segments go first, so a failed allocation leaves the pool with 0 slots.
    clearLocked();
    // The trailing () sets every new slot to null.
    Segment** fresh = new (std::nothrow) Segment*[n]();
    if (!fresh) {
        vizGetLogger()->warn(nullptr, "failed to allocate memory of size (%d) in the segment Pool",
                             static_cast<int>(n));
        return false;
    }
    slots_ = fresh;
    slotCount_ = n;
    return true;
}

bool SegmentPool::grow(uint32_t n) {
    DLEMutexLocker hold(lock_);
    return growLocked(n);
}

bool SegmentPool::growLocked(uint32_t n) {
    // Never shrink: the slots beyond n would leak their segments.
    if (n <= slotCount_) return false;
    Segment** fresh = new (std::nothrow) Segment*[n]();
    if (!fresh) return false;
    // Only the pointers are copied, so segments already handed out stay valid after growth.
    for (uint32_t i = 0; i < slotCount_; ++i) fresh[i] = slots_[i];
    delete[] slots_;
    slots_ = fresh;
    slotCount_ = n;
    return true;
}

bool SegmentPool::replaceSlotLocked(uint32_t index, Segment** out) {
    if (slots_[index]) {
        slots_[index]->releaseBuffer();
        delete slots_[index];
        slots_[index] = nullptr;
    }
    // A fresh segment has start 0, size 0 and index 0; callers set its range afterwards.
    slots_[index] = new (std::nothrow) Segment(0, 0, 0);
    if (slots_[index]) slots_[index]->setBufferStore(&buffers_);
    *out = slots_[index];
    // If the allocation fails, *out is null, the slot stays empty and the call returns false.
    return slots_[index] != nullptr;
}

bool SegmentPool::createNextSegmentInPool(int32_t index, Segment** out) {
    DLEMutexLocker hold(lock_);
    // A negative index wraps around: -1 becomes UINT32_MAX, which still causes one doubling and
    // then fails the range check.
    const uint32_t i = static_cast<uint32_t>(index);
    if (i >= slotCount_) {
        // Doubling 0 slots (or past 32 bits) gives nothing to grow into.
        const uint64_t doubled = 2ull * slotCount_;
        // Example: 4 slots and index 4 grow to 8, which passes. 8 slots and index 17 grow to 16,
        // and the check below then fails. A failed grow returns false at once.
        if (doubled > slotCount_ && doubled <= UINT32_MAX && !growLocked(static_cast<uint32_t>(doubled))) return false;
    }
    if (i >= slotCount_) {
        vizGetLogger()->warn(nullptr, "too big index for a basic pool");
        return false;
    }
    // out is checked after any growth, so a call with a null out can still have enlarged the pool.
    if (!out) {
        vizGetLogger()->warn(nullptr, "createNextSegmentInPool: null param");
        return false;
    }
    return replaceSlotLocked(i, out);
}

bool SegmentPool::createAndGetSegmentFromPool(uint32_t index, Segment** out) {
    DLEMutexLocker hold(lock_);
    if (index >= slotCount_) {
        vizGetLogger()->warn(nullptr, "createAndGetSegmentFromPool : index (%d) out of bound (%d)",
                             static_cast<int>(index), static_cast<int>(slotCount_));
        return false;
    }
    if (!out) {
        vizGetLogger()->warn(nullptr, "createAndGetSegmentFromPool: null param");
        return false;
    }
    return replaceSlotLocked(index, out);
}

bool SegmentPool::freeSegmentInPool(uint32_t index) {
    DLEMutexLocker hold(lock_);
    if (index >= slotCount_) {
        vizGetLogger()->warn(nullptr, "freeSegmentInPool : index (%d) out of bound (%d)", static_cast<int>(index),
                             static_cast<int>(slotCount_));
        return false;
    }
    // An empty slot is not an error, so the call returns true either way.
    if (slots_[index]) {
        slots_[index]->releaseBuffer();
        delete slots_[index];
        slots_[index] = nullptr;
    }
    return true;
}

uint32_t SegmentPool::getSlotCount() {
    DLEMutexLocker hold(lock_);
    return slotCount_;
}

Segment* SegmentPool::getSegment(uint32_t index) {
    DLEMutexLocker hold(lock_);
    // The pointer is returned after the lock is released; it stays usable only until its slot is
    // refilled, freed or cleared.
    return index < slotCount_ ? slots_[index] : nullptr;
}
