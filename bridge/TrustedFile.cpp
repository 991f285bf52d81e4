/*
 * Opens a file read-only and keeps its descriptor only when the file passes ownership, permission
 * and signature checks, all made on the open descriptor. adopt holds the checks and closes any
 * descriptor it rejects. open checks the named file itself. openProgram resolves the path first
 * and then walks it one folder at a time through descriptors, checking each folder before it opens
 * the next. close runs before each open and in the destructor.
 */
#include "bridge/TrustedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/DescriptorPath.h"
#include "util/SignatureVerifier.h"

TrustedFile::~TrustedFile() {
    close();
}

void TrustedFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    checkedPath_.clear();
}

namespace {

// Owned by root (or by this process's user when it is not root).
bool ownerTrusted(const struct stat& st) {
    return st.st_uid == 0 || st.st_uid == geteuid();
}

}  // namespace

TrustedFile::Result TrustedFile::adopt(int fd, std::string* why) {
    std::string reason;
    Result result = kTrusted;
    struct stat st;
    // fstat works on the descriptor rather than the path, so the checks apply to exactly what was
    // opened. A directory, FIFO or device fails here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        result = kUnsafe;
    } else if (!ownerTrusted(st)) {
        reason = "owned by another user";
        result = kUnsafe;
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = "writable by group or others";
        result = kUnsafe;
    } else {
        std::string chain;
        std::string whyNot;
        // Any nonzero result counts as unsigned; whyNot's text, when present, is appended to the
        // reason.
        if (SignatureVerifier::getCANameChain(fd, chain, &whyNot) != 0) {
            reason = "no verified signature";
            if (!whyNot.empty()) reason += ": " + whyNot;
            result = kNotSigned;
        } else if (!SignatureVerifier::isMakerSigned(chain)) {
            reason = "not signed by the maker";
            result = kNotSigned;
        }
    }
    // Every rejected descriptor is closed here, so the caller never holds one after a failure, and
    // fd_ is left as it was.
    if (result != kTrusted) {
        ::close(fd);
        if (why) *why = reason;
        return result;
    }
    fd_ = fd;
    return kTrusted;
}

TrustedFile::Result TrustedFile::open(const std::string& path, std::string* why) {
    close();
    // O_NOFOLLOW makes a link at the last component fail with ELOOP, reported as kUnsafe.
    // O_NONBLOCK keeps a FIFO from blocking the open before adopt can reject it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (why) *why = std::string("cannot open: ") + std::strerror(error);
        return error == ELOOP ? kUnsafe : kMissing;
    }
    return adopt(fd, why);
}

TrustedFile::Result TrustedFile::openProgram(const std::string& path, std::string* why) {
    close();
    char resolved[PATH_MAX];
    // realpath resolves every link once. The walk below refuses any link it meets, so a path that
    // changes after this call fails instead of being followed.
    if (!::realpath(path.c_str(), resolved)) {
        const int error = errno;
        if (why) *why = std::string("cannot open: ") + std::strerror(error);
        return kMissing;
    }
    // Walked one folder at a time through descriptors, never following a
    // link: what is checked is what the path leads to.
    const std::string real = resolved;
    int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string walked;
    // Starts past the leading slash of the absolute resolved path. For /usr/bin/tool the loop
    // takes usr (pos 1, slash 4), then bin, then tool, which has no further slash.
    size_t pos = 1;
    for (;;) {
        struct stat st;
        if (dir < 0 || fstat(dir, &st) != 0) {
            if (dir >= 0) ::close(dir);
            if (why) *why = "cannot open the folder " + (walked.empty() ? std::string("/") : walked);
            return kMissing;
        }
        const std::string shown = walked.empty() ? std::string("/") : walked;
        // In a sticky folder (such as /tmp) nobody but an entry's owner and
        // the folder's owner may remove or rename that entry: others may
        // write there, yet cannot replace the next entry on the path, whose
        // owner is checked like every other step's.
        const bool othersCanReplace = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
        const char* unsafe = !ownerTrusted(st)  ? "is owned by another user"
                             : othersCanReplace ? "is writable by group or others"
                                                : nullptr;
        if (unsafe) {
            ::close(dir);
            if (why) *why = "the folder " + shown + " " + unsafe;
            return kUnsafe;
        }
        const size_t slash = real.find('/', pos);
        const std::string name = real.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (slash == std::string::npos) {
            const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            const int error = errno;
            ::close(dir);
            if (fd < 0) {
                if (why) *why = std::string("cannot open: ") + std::strerror(error);
                return error == ELOOP ? kUnsafe : kMissing;
            }
            const Result result = adopt(fd, why);
            // The resolved path is recorded only for kTrusted; any other result leaves it as the
            // close above cleared it.
            if (result == kTrusted) checkedPath_ = real;
            return result;
        }
        // With O_DIRECTORY and O_NOFOLLOW, this fails when the component is now a link or not a
        // folder, so a failure here is reported as a change since realpath.
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        walked += "/" + name;
        if (next < 0) {
            const int error = errno;
            if (why) *why = "the folder " + walked + " changed while it was checked: " + std::strerror(error);
            return kUnsafe;
        }
        dir = next;
        pos = slash + 1;
    }
}

// Reports the path the platform gives for the held descriptor; fd_ is -1 after close.
std::string TrustedFile::descriptorPath() const {
    return platform::descriptorPath(fd_);
}
