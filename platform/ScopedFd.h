// ScopedFd: a file descriptor closed when it goes out of scope (errno kept
// as it was), for code that opens files and folders step by step; and
// writeAll, which writes a whole buffer to a descriptor.
//
// Thread safety: one object per thread.
#ifndef JRX_PLATFORM_SCOPEDFD_H
#define JRX_PLATFORM_SCOPEDFD_H

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace platform {

class ScopedFd {
public:
    explicit ScopedFd(int fd = -1) : fd_(fd) {}
    ~ScopedFd() { reset(-1); }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who closes it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd) {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// Writes all `size` bytes at `data` to `fd`, again after an interruption.
// False when a write fails or writes nothing. System calls only, so a child
// between fork and exec may use it too.
inline bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace platform

#endif
