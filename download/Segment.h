// Segment: one contiguous byte range of the file being downloaded, with the
// buffer that receives it. Segments are created and owned by the SegmentPool.
// A segment's range and counters are written by one thread at a time (the job
// that owns it), as the engine hands segments from job to job.
#pragma once

#include <cstdint>

#include "platform/LargeBuffer.h"

class SegmentBufferStore;

class Segment {
public:
    // Sets the range; no buffer, counters 0.
    Segment(uint64_t start, uint32_t size, uint32_t index);
    // Gives the buffer back (to its store, if any).
    ~Segment();
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    // Buffers come from and go back to `store` (null: plain allocation). Set
    // by the pool that owns the segment, before any buffer is allocated.
    void setBufferStore(SegmentBufferStore* store) { store_ = store; }

    // Sets the range and recomputes `end`; buffer and counters unchanged.
    void setRange(uint64_t start, uint32_t size, uint32_t index);

    // Makes sure the segment has a buffer of `bufferSize` bytes (0: the
    // segment's size). True at once when a buffer exists, whatever its size.
    // False, with a log line, when memory cannot be had.
    bool allocateBuffer(uint32_t bufferSize = 0);

    // The three counters back to 0; the buffer stays.
    void resetCounters();
    // The three counters to 0 and the buffer freed.
    void releaseBuffer();

    // Bytes the current buffer holds (0 when there is none).
    uint32_t bufferSize() const { return bufferSize_; }

    // Length of the range; 0 for the whole-file segment of a single-stream download.
    uint32_t size = 0;
    // The segment's number, also its record number in the resume meta file.
    uint32_t index = 0;
    // Receives the range; null until allocated.
    platform::LargeBuffer buffer;
    // First byte of the range in the remote file.
    uint64_t start = 0;
    // Last byte: start + size - 1; 0 when size is 0 (no range).
    uint64_t end = 0;
    // Bytes of the range already in the buffer or on disk.
    uint32_t received = 0;
    // Two further counters, always reset together with `received`; a segment
    // whose `received` and `receivedAux1` are both 0 has not been started.
    uint32_t receivedAux1 = 0;
    uint32_t receivedAux2 = 0;

private:
    void freeBuffer();

    uint32_t bufferSize_ = 0;
    SegmentBufferStore* store_ = nullptr;
};
