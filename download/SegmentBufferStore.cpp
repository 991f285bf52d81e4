/*
 * Keeps freed segment buffers of one configured size for reuse and counts the buffers handed out,
 * all under one lock. take pops a kept buffer when the size matches; otherwise it allocates
 * outside the lock and counts the result only if the allocation succeeded. giveBack lowers the
 * count, keeps the buffer only while in use plus kept stays below the budget, and then wakes the
 * givenBack_ waiters. Buffers dropped by configure, giveBack or trim are destroyed after the
 * locker, so they are freed once the lock is released.
 */
#include "download/SegmentBufferStore.h"

#include <utility>

SegmentBufferStore::SegmentBufferStore() {
    lock_.init();
}

SegmentBufferStore::~SegmentBufferStore() {
    trim();
    lock_.destroy();
}

void SegmentBufferStore::configure(uint32_t bufferSize, uint32_t budget) {
    std::vector<platform::LargeBuffer> dropped;
    {
        DLEMutexLocker hold(lock_);
        // A size change drops every kept buffer, because none of them could match a take of the
        // new size.
        if (bufferSize != bufferSize_) dropped.swap(kept_);
        bufferSize_ = bufferSize;
        budget_ = budget;
        // Example with budget 1: with 1 in use and 3 kept, all three are popped; with 0 in use,
        // two are popped and one is kept.
        while (!kept_.empty() && inUse_ + kept_.size() > budget_) {
            dropped.push_back(std::move(kept_.back()));
            kept_.pop_back();
        }
    }
    // Freed outside the lock.
}

platform::LargeBuffer SegmentBufferStore::take(uint32_t size) {
    {
        DLEMutexLocker hold(lock_);
        // Size 0 never reuses a buffer, so an unconfigured store (bufferSize_ 0) always allocates.
        if (size == bufferSize_ && size != 0 && !kept_.empty()) {
            platform::LargeBuffer b = std::move(kept_.back());
            kept_.pop_back();
            inUse_++;
            return b;
        }
    }
    platform::LargeBuffer b = platform::LargeBuffer::allocate(size);
    if (b) {
        DLEMutexLocker hold(lock_);
        inUse_++;
    }
    return b;
}

void SegmentBufferStore::giveBack(platform::LargeBuffer buffer, uint32_t size) {
    if (!buffer) return;
    {
        DLEMutexLocker hold(lock_);
        // The guard stops an extra giveBack from wrapping the unsigned count below zero.
        if (inUse_ > 0) inUse_--;
        // The comparison is strict. With budget 3 and 4 in use, the decrement leaves 3, and 3 + 0
        // < 3 fails, so the buffer is freed.
        if (size != 0 && size == bufferSize_ && inUse_ + kept_.size() < budget_) {
            kept_.push_back(std::move(buffer));
        }
    }
    // The wake happens outside the lock, for kept and freed buffers alike.
    givenBack_.wake();
    // A buffer that is not kept is freed on return, outside the lock.
}

uint32_t SegmentBufferStore::inUse() {
    DLEMutexLocker hold(lock_);
    return inUse_;
}

uint32_t SegmentBufferStore::kept() {
    DLEMutexLocker hold(lock_);
    return static_cast<uint32_t>(kept_.size());
}

bool SegmentBufferStore::overBudget() {
    DLEMutexLocker hold(lock_);
    return budget_ != 0 && inUse_ >= budget_;
}

void SegmentBufferStore::trim() {
    std::vector<platform::LargeBuffer> dropped;
    DLEMutexLocker hold(lock_);
    dropped.swap(kept_);
    // `dropped` is freed after the lock is released (declared before it).
}
