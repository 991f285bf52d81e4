/*
 * Manages one segment's range and buffer. The buffer is allocated lazily, from the pool's
 * SegmentBufferStore when one is set and by plain allocation otherwise, and goes back to the store
 * on release or destruction.
 */
#include "download/Segment.h"

#include <utility>

#include "download/SegmentBufferStore.h"
#include "download/VizLogger.h"

Segment::Segment(uint64_t start_, uint32_t size_, uint32_t index_) {
    setRange(start_, size_, index_);
}

Segment::~Segment() {
    freeBuffer();
}

void Segment::setRange(uint64_t start_, uint32_t size_, uint32_t index_) {
    start = start_;
    size = size_;
    index = index_;
    // Start 100 with size 50 gives end 149; size 0 sets end to 0 to mark no range.
    end = size_ == 0 ? 0 : start_ + size_ - 1;
}

bool Segment::allocateBuffer(uint32_t bufferSize) {
    // An existing buffer is kept even when it is smaller than asked, so a caller that needs
    // another size must release it first.
    if (buffer) return true;
    uint32_t n = bufferSize == 0 ? size : bufferSize;
    if (store_)
        buffer = store_->take(n);
    else
        buffer = platform::LargeBuffer::allocate(n);
    if (!buffer) {
        vizGetLogger()->error(nullptr, "failed to allocate memory for segment buffer of size - %d",
                              static_cast<int>(n));
        return false;
    }
    bufferSize_ = n;
    return true;
}

void Segment::resetCounters() {
    received = 0;
    receivedAux1 = 0;
    receivedAux2 = 0;
}

void Segment::releaseBuffer() {
    resetCounters();
    freeBuffer();
}

void Segment::freeBuffer() {
    if (store_) store_->giveBack(std::move(buffer), bufferSize_);
    buffer.reset();
    bufferSize_ = 0;
}
