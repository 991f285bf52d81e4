// ScopedFd: a file descriptor closed when it goes out of scope (errno kept
// as it was), for code that opens files and folders step by step.
//
// Thread safety: one object per thread.
#ifndef JRX_PLATFORM_SCOPEDFD_H
#define JRX_PLATFORM_SCOPEDFD_H

#include <cerrno>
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

}  // namespace platform

#endif
