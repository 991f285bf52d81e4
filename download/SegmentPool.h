// SegmentPool: the segments of one download in slots indexed by segment
// number. The pool owns every segment in its slots; their buffers come from
// the pool's SegmentBufferStore.
// Thread safety: safe for concurrent use; every operation holds the pool's
// lock for its whole duration. A segment handed out stays valid until its
// slot is freed, reallocated or cleared.
#pragma once

#include <cstdint>

#include "download/DLEMutex.h"
#include "download/Segment.h"
#include "download/SegmentBufferStore.h"

class SegmentPool {
public:
    SegmentPool();
    ~SegmentPool();
    SegmentPool(const SegmentPool&) = delete;
    SegmentPool& operator=(const SegmentPool&) = delete;

    // Deletes every segment and the slot array; the pool has 0 slots. The
    // buffers kept for reuse are freed too.
    void clear();
    // Replaces the slots (deleting their segments) by `n` empty slots. False,
    // with the pool empty, when memory cannot be had.
    bool allocate(uint32_t n);
    // Grows to `n` slots keeping the first slotCount; false (unchanged) when
    // memory cannot be had or `n` is not larger.
    bool grow(uint32_t n);
    // Single-stream use: puts a fresh segment (start 0, size 0, index 0) in
    // slot `index` (compared as unsigned), doubling the pool once when the
    // index lies beyond it. False when the slot is still out of range or
    // `out` is null.
    bool createNextSegmentInPool(int32_t index, Segment** out);
    // Puts a fresh segment in slot `index`, deleting the one there. False when
    // `index` is out of range or `out` is null.
    bool createAndGetSegmentFromPool(uint32_t index, Segment** out);
    // Deletes the segment in slot `index`; true also for an empty slot, false
    // for an index out of range.
    bool freeSegmentInPool(uint32_t index);

    uint32_t getSlotCount();
    // The segment in slot `index`, or null (empty slot or out of range).
    Segment* getSegment(uint32_t index);

    // Where the segments' buffers come from (configured by the manager).
    SegmentBufferStore& bufferStore() { return buffers_; }

private:
    void clearLocked();
    bool growLocked(uint32_t n);
    bool replaceSlotLocked(uint32_t index, Segment** out);

    // Declared first: it outlives every segment, which gives its buffer back.
    SegmentBufferStore buffers_;
    uint32_t slotCount_ = 0;
    Segment** slots_ = nullptr;
    DLEMutex lock_;
};
