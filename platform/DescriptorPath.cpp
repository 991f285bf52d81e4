/*
 * Turns an open descriptor into its /proc/self/fd path and parses such a path back into a
 * descriptor. It also tells whether a descriptor and a named file are the same file by comparing
 * device and inode.
 */
#include "platform/DescriptorPath.h"

#include <sys/stat.h>

namespace platform {

namespace {
const char kPrefix[] = "/proc/self/fd/";
}  // namespace

std::string descriptorPath(int fd) {
    if (fd < 0) return std::string();
    return kPrefix + std::to_string(fd);
}

bool descriptorOfPath(const std::string& path, int& fd) {
    const size_t prefix = sizeof(kPrefix) - 1;
    // The size bound allows at most nine digits, so the value tops out at 999999999 and cannot
    // overflow an int while it is built below.
    if (path.size() <= prefix || path.size() > prefix + 9 || path.compare(0, prefix, kPrefix) != 0) {
        return false;
    }
    int value = 0;
    for (size_t i = prefix; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') return false;
        value = value * 10 + (path[i] - '0');
    }
    // As descriptorPath writes it: no leading zeros.
    if (path[prefix] == '0' && path.size() > prefix + 1) return false;
    fd = value;
    return true;
}

bool descriptorIsFile(int fd, const std::string& path) {
    if (fd < 0 || path.empty()) return false;
    struct stat open, named;
    if (::fstat(fd, &open) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    // Device and inode together identify one file, so a renamed or replaced path compares unequal
    // even when the name matches.
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace platform
