#include "bridge/TrustedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/DescriptorPath.h"
#include "util/SignatureVerifier.h"

TrustedFile::~TrustedFile() {
    close();
}

void TrustedFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

TrustedFile::Result TrustedFile::open(const std::string& path, std::string* why) {
    close();
    std::string reason;
    Result result = kTrusted;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (why) *why = std::string("cannot open: ") + std::strerror(error);
        return error == ELOOP ? kUnsafe : kMissing;
    }
    struct stat st;
    const uid_t self = geteuid();
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        result = kUnsafe;
    } else if (st.st_uid != 0 && st.st_uid != self) {
        reason = "owned by another user";
        result = kUnsafe;
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = "writable by group or others";
        result = kUnsafe;
    } else {
        std::string chain;
        if (SignatureVerifier::getCANameChain(fd, chain) != 0) {
            reason = "no verified signature";
            result = kNotSigned;
        } else if (!SignatureVerifier::isMakerSigned(chain)) {
            reason = "not signed by the maker";
            result = kNotSigned;
        }
    }
    if (result != kTrusted) {
        ::close(fd);
        if (why) *why = reason;
        return result;
    }
    fd_ = fd;
    return kTrusted;
}

std::string TrustedFile::descriptorPath() const {
    return platform::descriptorPath(fd_);
}
