/*
 * Wraps one open file descriptor and reads or writes it at explicit offsets, with every operation
 * on the descriptor and the error record held under `lock_`, so calls from several threads run one
 * after another. `open` must succeed before the read and write calls do anything. The write and
 * read loops repeat `pwrite` and `pread` until the byte count is reached, and retry after EINTR.
 * Each failure goes through `recordFailureLocked`, which fills `error_`. A later success never
 * clears that record, so `getErrorInfo` shows the last failure.
 */
#include "download/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "download/DLEErrorCodes.h"
#include "download/DownloadErrorHandler.h"
#include "download/VizLogger.h"
#include "util/Logger.h"

// The lock is set up here and torn down in the destructor, after `close`, which locks it too.
OutputFile::OutputFile(Clock& clock) : clock_(clock) {
    lock_.init();
}

OutputFile::~OutputFile() {
    close();
    lock_.destroy();
}

// There is no O_CREAT, so a missing path fails instead of being created. O_NOFOLLOW makes the open
// fail when the last part of the path is a symbolic link.
bool OutputFile::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        vizGetLogger()->error(nullptr, "File handle for %s couldn't be initialised. Retrying now.", path.c_str());
        clock_.sleepMs(500);
        fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    // The lock is taken only after both attempts, so the 500 ms pause never blocks other callers.
    DLEMutexLocker hold(lock_);
    if (fd < 0) {
        const int err = errno;
        vizGetLogger()->error(nullptr, "Retry count: %d reached, but File handle for %s couldn't be initialised.", 2,
                              path.c_str());
        // The path decides the code, not errno. A missing file gives 10030, or 10020 when the
        // quota is spent.
        error_.errorCode = DownloadErrorHandler::diskErrorCode(path, 0);
        error_.hasError = 1;
        error_.errorMessage = strerror(err);
        return false;
    }
    // A successful reopen closes the previous descriptor. A failed one returns early and keeps the
    // old descriptor and path.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    path_ = path;
    return true;
}

bool OutputFile::haveHandleLocked(const char*) {
    if (fd_ >= 0) return true;
    vizGetLogger()->warn(nullptr, "file handler not initialized");
    return false;
}

void OutputFile::recordFailureLocked(int err) {
    // The system names a full volume or quota itself; anything else is
    // judged by the room left.
    if (err == ENOSPC || err == EDQUOT)
        error_.errorCode = DLE_FILE_ERROR_DISK_FULL;
    else
        error_.errorCode = DownloadErrorHandler::diskErrorCode(path_, 0);
    error_.hasError = 1;
    error_.errorMessage = strerror(err);
}

bool OutputFile::writeSegment(uint64_t offset, const void* data, uint32_t length) {
    if (writeAt(offset, data, length)) return true;
    // `writeAt` has already filled in the code. Only the message is replaced here, so a write with
    // no handle leaves `hasError` at 0.
    DLEMutexLocker hold(lock_);
    error_.errorMessage = "Failed to write the segment in the file which is to be downloaded";
    return false;
}

bool OutputFile::writeAt(uint64_t offset, const void* data, uint32_t length) {
    DLEMutexLocker hold(lock_);
    if (!haveHandleLocked("writeAt")) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t at = offset;
    uint32_t left = length;
    while (left > 0) {
        // `pwrite` may write fewer bytes than asked. The loop moves the pointer and the offset on
        // by `n` until nothing is left.
        ssize_t n = pwrite(fd_, p, left, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 is taken as ENOSPC, which gives the disk-full code and keeps the loop
            // from spinning.
            recordFailureLocked(n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        at += static_cast<uint64_t>(n);
        left -= static_cast<uint32_t>(n);
    }
    return true;
}

bool OutputFile::readAt(uint64_t offset, void* buffer, uint32_t length, uint32_t* bytesRead) {
    DLEMutexLocker hold(lock_);
    // The count is zeroed first, so every early return reports 0 bytes read.
    if (bytesRead) *bytesRead = 0;
    if (!haveHandleLocked("readAt")) return false;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    uint64_t at = offset;
    uint32_t left = length;
    while (left > 0) {
        ssize_t n = pread(fd_, p, left, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            recordFailureLocked(errno);
            return false;
        }
        // End of file stops the loop, and the call still succeeds. For example, a 15-byte file
        // read 8 bytes at offset 12 gives 3.
        if (n == 0) break;
        p += n;
        at += static_cast<uint64_t>(n);
        left -= static_cast<uint32_t>(n);
    }
    if (bytesRead) *bytesRead = length - left;
    return true;
}

bool OutputFile::readToEnd(char** buffer, uint64_t* length, uint64_t offset, uint64_t limit) {
    DLEMutexLocker hold(lock_);
    if (!haveHandleLocked("readToEnd")) return false;
    if (!buffer || !length) return false;
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        recordFailureLocked(errno);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // An offset at or past the end gives `want` 0, which returns a single '\0' and length 0.
    const uint64_t want = size > offset ? size - offset : 0;
    // The limit is checked before anything is allocated. This refusal leaves the error record as
    // it was.
    if (want > limit) return false;
    char* data = new (std::nothrow) char[want + 1];
    if (!data) {
        recordFailureLocked(ENOMEM);
        return false;
    }
    uint64_t got = 0;
    while (got < want) {
        ssize_t n = pread(fd_, data + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            recordFailureLocked(errno);
            delete[] data;
            return false;
        }
        // If the file shrinks during the read, the loop stops early and `*length` reports only the
        // bytes read.
        if (n == 0) break;
        got += static_cast<uint64_t>(n);
    }
    data[got] = '\0';
    *buffer = data;
    *length = got;
    return true;
}

bool OutputFile::restrictToOwner() {
    DLEMutexLocker hold(lock_);
    // The mode is set through the open descriptor, so it applies to the same file that `open`
    // opened.
    return fd_ >= 0 && fchmod(fd_, 0600) == 0;
}

void OutputFile::getErrorInfo(FileErrorInfo& out) {
    DLEMutexLocker hold(lock_);
    out = error_;
}

bool OutputFile::close() {
    DLEMutexLocker hold(lock_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return true;
}

std::string OutputFile::getPath() {
    DLEMutexLocker hold(lock_);
    return path_;
}
