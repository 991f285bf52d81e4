// FileSerializerJob: writes one chunk of a segment into the output file,
// records the segment's progress in the resume meta file and, once every
// byte of the segment is on disk, has the segment validated and retires it.
//
// Threads: runs on one worker thread at a time (the serializer, or a
// download worker when a failed write is retried).
#pragma once

#include <cstdint>

#include "download/BaseJob.h"
#include "download/DLEErrorReport.h"
#include "download/Segment.h"

class DownloadGlobalData;

class FileSerializerJob : public BaseJob {
public:
    explicit FileSerializerJob(uint32_t jobNumber);
    // A job destroyed before its chunk was written still ends its count.
    ~FileSerializerJob() override;

    // False for a null pointer.
    bool initialize(DownloadGlobalData* data, Segment* segment, uint32_t bufferOffset, uint32_t length,
                    uint64_t fileOffset, bool lastChunk);
    int32_t execute(int32_t threadIndex) override;
    bool forceTerminate() override { return true; }
    bool resetForRetry() override { return true; }

private:
    void finishSegment();

    DownloadGlobalData* data_ = nullptr;
    Segment* segment_ = nullptr;
    bool initialised_ = false;
    bool counted_ = false;
    uint32_t bufferOffset_ = 0;
    uint32_t length_ = 0;
    uint64_t fileOffset_ = 0;
    bool lastChunk_ = true;
    DLEErrorReport report_;
};
