// SegmentBufferStore: the segment buffers of one download. The segments of
// a SegmentPool take their buffers from it and give them back when they are
// released; a buffer given back is kept for the next segment instead of
// going back to the C library, so a download touches the same few buffers
// over and over rather than mapping (and the kernel zeroing) fresh memory
// for every segment, and the memory it holds does not depend on how the C
// library's per-thread arenas happen to keep freed blocks.
//
// It also counts the buffers in use, so that the download jobs can stop
// taking new segments while as many buffers as the download's budget are
// waiting to be written (see DownloadJob).
//
// Threads: safe for concurrent use (one lock, held only inside each call;
// it is taken after the segment pool's lock, never before it).
#pragma once

#include <cstdint>
#include <vector>

#include "download/DLEMutex.h"
#include "platform/LargeBuffer.h"
#include "util/Clock.h"

class SegmentBufferStore {
public:
    SegmentBufferStore();
    // Frees the kept buffers (every taken buffer must have been given back).
    ~SegmentBufferStore();
    SegmentBufferStore(const SegmentBufferStore&) = delete;
    SegmentBufferStore& operator=(const SegmentBufferStore&) = delete;

    // Buffers of `bufferSize` bytes are kept for reuse, as long as the
    // buffers in use and kept together stay within `budget`; `budget` is also
    // the number of buffers in use at which overBudget() answers true.
    // 0 and 0 (the default): nothing is kept and there is no budget.
    // Kept buffers of another size are freed.
    void configure(uint32_t bufferSize, uint32_t budget);

    // A buffer of `size` bytes, taken from the kept ones when one fits, else
    // newly allocated (contents undefined either way); null when memory
    // cannot be had. Counted as in use until given back.
    platform::LargeBuffer take(uint32_t size);
    // Gives back a buffer of `size` bytes that take() handed out: kept when
    // it fits and the budget has room, else freed. A null buffer is ignored.
    void giveBack(platform::LargeBuffer buffer, uint32_t size);

    // Buffers taken and not yet given back.
    uint32_t inUse();
    // Buffers kept for reuse.
    uint32_t kept();
    // True when a budget is set and at least that many buffers are in use.
    bool overBudget();
    // Frees every kept buffer.
    void trim();
    // Woken whenever a buffer is given back: a job waiting for the budget
    // goes on at once rather than at its next look.
    ClockWakeup& givenBack() { return givenBack_; }

private:
    DLEMutex lock_;
    uint32_t bufferSize_ = 0;
    uint32_t budget_ = 0;
    uint32_t inUse_ = 0;
    std::vector<platform::LargeBuffer> kept_;
    ClockWakeup givenBack_;
};
