/*
 * Reports the bytes available to unprivileged writers on the volume holding a path, as f_bavail
 * times f_frsize from statvfs. When the path or one of its folders is missing, it retries on ever
 * shorter parent paths until one can be examined.
 */
#include "platform/VolumeSpace.h"

#include <cerrno>
#include <sys/statvfs.h>

namespace platform {

bool VolumeSpace::freeBytes(const std::string& path, uint64_t& bytes) {
    std::string p = path.empty() ? std::string(".") : path;
    for (;;) {
        struct statvfs st;
        if (statvfs(p.c_str(), &st) == 0) {
            bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
            return true;
        }
        // Errors other than a missing entry, such as EACCES, end the walk with false and errno as
        // statvfs left it.
        if (errno != ENOENT && errno != ENOTDIR) return false;
        // Walk up to the folder that will hold the path.
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        // "/a/b/" is trimmed to "/a/b" and becomes "/a", then "/"; a bare "name" becomes ".".
        std::string::size_type slash = p.rfind('/');
        if (slash == std::string::npos)
            p = ".";
        else if (slash == 0)
            p = "/";
        else
            p.erase(slash);
        // The root and "." are the last candidates, so their failure ends the walk.
        if (p == "/" || p == ".") {
            if (statvfs(p.c_str(), &st) != 0) return false;
            bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
            return true;
        }
    }
}

}  // namespace platform
