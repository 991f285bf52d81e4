/*
 * Writes one chunk of a segment's buffer into the output file at its file offset, then reports it
 * to the shared download data. initialize stores the pointers and offsets, and it must succeed
 * before execute does anything. execute writes the chunk and records an error report if the write
 * fails. Otherwise it asks the shared data whether the segment is now complete and finishes the
 * segment if so. Each job ends its count with chunkDone either in execute after a successful write
 * or in the destructor.
 */
#include "download/FileSerializerJob.h"

#include "download/DLEErrorCodes.h"
#include "download/DownloadGlobalData.h"
#include "download/VizLogger.h"

FileSerializerJob::FileSerializerJob(uint32_t jobNumber) : BaseJob(jobNumber) {}

FileSerializerJob::~FileSerializerJob() {
    // A job that failed or never ran leaves counted_ false, so its count is ended here instead.
    if (initialised_ && !counted_) data_->chunkDone(jobNumber_);
}

bool FileSerializerJob::initialize(DownloadGlobalData* data, Segment* segment, uint32_t bufferOffset, uint32_t length,
                                   uint64_t fileOffset, bool lastChunk) {
    // Nothing is stored on failure, so initialised_ stays false and execute returns
    // JOB_RESULT_FAILED.
    if (!data || !segment) {
        vizGetLogger()->error(nullptr, "FileSerializerJob::initialize : invalid parameters");
        return false;
    }
    data_ = data;
    segment_ = segment;
    bufferOffset_ = bufferOffset;
    length_ = length;
    fileOffset_ = fileOffset;
    lastChunk_ = lastChunk;
    initialised_ = true;
    return true;
}

int32_t FileSerializerJob::execute(int32_t) {
    if (!initialised_) return JOB_RESULT_FAILED;
    state_ = JOB_RUNNING;
    // The chunk starts bufferOffset_ bytes into the segment's buffer: offset 65536 with length
    // 65536 writes buffer bytes 65536 to 131071 at fileOffset_.
    if (!data_->outputFile.writeSegment(fileOffset_, segment_->buffer.get() + bufferOffset_, length_)) {
        FileErrorInfo fe;
        data_->outputFile.getErrorInfo(fe);
        report_.errorType = DLE_ERR_FILE_SYSTEM;
        report_.code = fe.errorCode;
        report_.message = fe.errorMessage;
        report_.segmentIndex = segment_->index;
        // counted_ stays false on this path, so the destructor ends this job's count rather than
        // execute.
        data_->addError(report_);
        vizGetLogger()->error(nullptr, "the fileS job (%d) failed to execute ", static_cast<int>(jobNumber_));
        return JOB_RESULT_FAILED;
    }
    // The resume record only ever covers bytes on disk; the segment is
    // finished once its last chunk and every chunk before it are written,
    // whichever write comes last.
    const bool complete = data_->chunkWritten(segment_->index, segment_->size, bufferOffset_, length_, lastChunk_);
    if (complete) finishSegment();
    // Counted as done only now: whoever waits for the queued writes may then
    // reuse or free the segment, which finishing still used.
    counted_ = true;
    data_->chunkDone(jobNumber_);
    state_ = JOB_FINISHED;
    return JOB_RESULT_DONE;
}

// Runs the intercept hooks on the fully written segment. A nonzero answer records a validation
// error, drops the buffer and the segment's resume record, and queues a download of the whole
// segment again from offset 0. Otherwise the segment's size is added to progress and the segment
// is retired.
void FileSerializerJob::finishSegment() {
    Segment* seg = segment_;
    DLESegmentEvent payload{seg->size, seg->index, seg->buffer.get()};
    if (data_->notifyIntercepts(DLE_EVENT_SEGMENT_WRITTEN, &payload, static_cast<int32_t>(sizeof payload)) != 0) {
        DLEErrorReport report;
        report.errorType = DLE_ERR_SEGMENT_VALIDATION;
        report.code = 417;
        report.segmentIndex = seg->index;
        data_->addError(report);
        vizGetLogger()->error(nullptr, "failed to validate the segment (%d)", static_cast<int>(seg->index));
        seg->releaseBuffer();
        data_->resetSegmentRecord(seg->index);
        if (!data_->createAndAddDownloadingJob(seg, seg->index, 0, true))
            vizGetLogger()->error(nullptr, "failed to create a new downloading job. Fatal Error");
        return;
    }
    data_->progressBytes.fetch_add(seg->size);
    data_->segmentCompleted();
    data_->releaseSegment(seg);
    data_->remainingSegments.fetch_sub(1);
    // segment_ is cleared only on success; on the validation path it still points at the segment
    // handed to the new downloading job.
    segment_ = nullptr;
}
