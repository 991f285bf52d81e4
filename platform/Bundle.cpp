/*
 * Derives the bundle's folders from the path the kernel reports in /proc/self/exe, walking up one
 * level at a time with parentOf.
 */
#include "platform/Bundle.h"

#include <climits>
#include <unistd.h>

namespace platform {

namespace {

// '/a/b' gives '/a', '/a' gives '/', and a name with no slash gives an empty string, which callers
// treat as failure.
std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool Bundle::executablePath(std::string& path) {
    char buf[PATH_MAX];
    // readlink does not terminate its result, so one byte of the buffer is kept for the NUL.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return false;
    buf[n] = '\0';
    path.assign(buf, static_cast<size_t>(n));
    return true;
}

bool Bundle::executableFolder(std::string& path) {
    std::string exe;
    if (!executablePath(exe)) return false;
    std::string folder = parentOf(exe);
    if (folder.empty()) return false;
    path = folder;
    return true;
}

bool Bundle::resourcesPath(std::string& path) {
    std::string folder;
    if (!executableFolder(folder)) return false;
    std::string contents = parentOf(folder);
    if (contents.empty()) return false;
    // An executable at /opt/App/Contents/MacOS/app gives /opt/App/Contents/Resources. When the
    // parent is '/', the result is '/Resources' rather than '//Resources'.
    path = (contents == "/" ? std::string() : contents) + "/Resources";
    return true;
}

bool Bundle::bundlePath(std::string& path) {
    std::string folder;
    if (!executableFolder(folder)) return false;
    std::string bundle = parentOf(parentOf(folder));
    if (bundle.empty()) return false;
    path = bundle;
    return true;
}

}  // namespace platform
