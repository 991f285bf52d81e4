// OutputFile: one open file of the download engine (the temporary download
// file, or the resume meta file), read and written at offsets. Failures are
// kept as an error record whose code tells a full volume (or exhausted
// quota, 10020) from any other file error (10030).
//
// Thread safety: safe for concurrent use; every operation on the file runs
// under the object's lock, so one caller's offset never mixes with another's
// transfer.
#pragma once

#include <cstdint>
#include <string>

#include "download/DLEMutex.h"
#include "util/Clock.h"

// The error record of an OutputFile.
struct FileErrorInfo {
    int hasError = 0;
    // 10020: no room on the volume or under the quota; 10030: any other file error.
    int errorCode = 0;
    int reserved1 = 0;
    std::string errorMessage;
    int reserved2 = 0;
    int reserved3 = 0;
};

class OutputFile {
public:
    // `clock` paces the retry of a failed open; it must outlive the object.
    explicit OutputFile(Clock& clock = Clock::real());
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the existing file for reading and writing (never through a
    // symbolic link), trying twice 500 ms apart. False, with the error record
    // set, when it cannot be opened; it is not created here.
    bool open(const std::string& path);
    // writeAt; a failure's message becomes "Failed to write the segment in
    // the file which is to be downloaded".
    bool writeSegment(uint64_t offset, const void* data, uint32_t length);
    // Writes all `length` bytes at `offset`. False when not open (error record
    // unchanged) or when the write fails (error record set).
    bool writeAt(uint64_t offset, const void* data, uint32_t length);
    // Reads up to `length` bytes at `offset` into `buffer` (fewer at the end
    // of the file; the rest of the buffer is left as it was); *bytesRead,
    // when given, receives the count.
    bool readAt(uint64_t offset, void* buffer, uint32_t length, uint32_t* bytesRead = nullptr);
    // Reads from `offset` to the end into a new array of *length + 1 bytes,
    // the last one 0; the caller frees it with delete[]. False, with nothing
    // read, when more than `limit` bytes follow `offset`.
    bool readToEnd(char** buffer, uint64_t* length, uint64_t offset, uint64_t limit = UINT64_MAX);
    // Makes the open file readable and writable by its owner only; false
    // when not open or refused.
    bool restrictToOwner();
    // Copies the error record.
    void getErrorInfo(FileErrorInfo& out);
    // Closes the file; always true.
    bool close();
    // The path of the last successful open.
    std::string getPath();

private:
    bool haveHandleLocked(const char* what);
    void recordFailureLocked(int err);

    int fd_ = -1;
    DLEMutex lock_;
    FileErrorInfo error_;
    std::string path_;
    Clock& clock_;
};
