/*
 * Writes a file through a temporary sibling: mkostemp creates it, fchmod sets its mode, the bytes
 * are written and fsynced, and rename puts it in place. Every failure after creation removes the
 * temporary file, so the target is either untouched or fully replaced.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

bool fail(std::string* error, const std::string& what, int code) {
    if (error != nullptr) *error = what + ": " + std::strerror(code);
    return false;
}

}  // namespace

bool AtomicFile::write(const std::string& path, const std::string& bytes, mode_t mode, std::string* error) {
    if (path.empty() || path.back() == '/') return fail(error, "invalid path", EINVAL);
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // For 'conf/app.cfg' the pattern is 'conf/.app.cfg.tmp.XXXXXX', and a bare name gets
    // '.name.tmp.XXXXXX' in the working folder. Either way the temporary file shares the target's
    // folder, so rename replaces within one file system.
    std::string pattern = (slash == std::string::npos ? std::string() : folder) + "." + base + ".tmp.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fail(error, "cannot create a temporary file in " + folder, errno);
    const std::string tmp(name.data());
    auto abandon = [&](const std::string& what) {
        // errno is saved first because close and unlink may overwrite it.
        const int code = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(error, what, code);
    };
    // Set-id bits are dropped, so 04755 becomes 0755.
    if (::fchmod(fd, mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) != 0)
        return abandon("cannot set the mode of " + tmp);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("cannot write " + tmp);
        }
        done += static_cast<size_t>(n);
    }
    // Flushing before the rename keeps a crash from leaving the new name on unwritten data.
    if (::fsync(fd) != 0) return abandon("cannot flush " + tmp);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(tmp.c_str());
        return fail(error, "cannot close " + tmp, code);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(tmp.c_str());
        return fail(error, "cannot rename " + tmp + " to " + path, code);
    }
    return true;
}

}  // namespace platform
