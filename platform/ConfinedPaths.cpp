/*
 * Implements the confinement rules for extraction. split and linkStaysInside judge names and link
 * targets only as text and never touch the disk. openFolder walks down from a root descriptor one
 * component at a time with openat and O_NOFOLLOW, so no link is followed on the way. removeTree
 * deletes a folder and its contents through descriptors in the same way. Every descriptor opened
 * here is close-on-exec.
 */
#include "platform/ConfinedPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
// Link targets longer than this are refused outright.
const size_t kMaxLinkTarget = 4096;
}

// The mask always drops set-user-id and set-group-id; as root it also drops group and other write.
// For example 04777 gives 0755 as root, and 06775 gives 0775 otherwise.
mode_t ConfinedPaths::extractedMode(mode_t stored) {
    // What root writes from outside input is not for other users to change.
    const mode_t mask = geteuid() == 0 ? 01755 : 01777;
    return stored & mask;
}

// The loop runs to start == size, so a trailing slash gives a last empty part, which is dropped:
// "a//./b/" gives {"a", "b"}. An empty name gives no parts and true.
bool ConfinedPaths::split(const std::string& name, std::vector<std::string>& parts, std::string& why) {
    parts.clear();
    if (!name.empty() && name[0] == '/') {
        why = "absolute name";
        return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        // Any ".." is refused, even one like "a/../b" that would stay inside.
        if (part == "..") {
            why = "name leaves the destination";
            return false;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return true;
}

bool ConfinedPaths::linkStaysInside(const std::string& target, size_t depth, std::string& why) {
    if (target.empty()) {
        why = "empty link target";
        return false;
    }
    if (target[0] == '/') {
        why = "absolute link target";
        return false;
    }
    if (target.size() > kMaxLinkTarget) {
        why = "link target too long";
        return false;
    }
    // ups counts the leading ".." parts; named turns true at the first ordinary part, after which
    // any ".." is refused. With depth 1, "../x" passes, while "../../x" and "a/../b" fail.
    size_t ups = 0;
    bool named = false;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        std::string part = target.substr(start, end - start);
        if (part == "..") {
            if (named || ++ups > depth) {
                why = "link target leaves the destination";
                return false;
            }
        } else if (!part.empty() && part != ".") {
            named = true;
        }
        start = end + 1;
    }
    return true;
}

// With count 0 the result is a close-on-exec copy of root; root itself is never closed here.
int ConfinedPaths::openFolder(int root, const std::vector<std::string>& parts, size_t count, bool create) {
    // Close-on-exec like every other descriptor here: a program started
    // meanwhile must not inherit a handle on the tree.
    int current = fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (current < 0) return -1;
    for (size_t i = 0; i < count && i < parts.size(); ++i) {
        const char* name = parts[i].c_str();
        int next = openat(current, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Only a missing folder is created. EEXIST covers one made meanwhile, and reopening with
        // O_NOFOLLOW still refuses a link made in its place.
        if (next < 0 && errno == ENOENT && create) {
            if (mkdirat(current, name, extractedMode(0775)) == 0 || errno == EEXIST) {
                next = openat(current, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
        }
        // close may change errno, and callers rely on it to learn why the walk failed.
        int saved = errno;
        close(current);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        current = next;
    }
    return current;
}

bool ConfinedPaths::removeTree(int parent, const std::string& name) {
    // With O_NOFOLLOW a link named `name` fails to open as a folder, so the link itself is
    // unlinked below rather than followed.
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // An entry that is already gone counts as removed.
        if (errno == ENOENT) return true;
        // Not a folder (or a link): remove the entry itself.
        return unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    }
    // A folder made read-only must become writable to be emptied.
    struct stat st;
    // A failed fchmod is not checked here; the unlinks below then fail and set ok to false.
    if (fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700) fchmod(fd, (st.st_mode & 07777) | 0700);
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    bool ok = true;
    // All names are read before any is removed, so removals do not disturb the directory listing.
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    for (const std::string& n : names) {
        struct stat est;
        // An entry that vanished since it was listed is skipped.
        if (fstatat(dirfd(dir), n.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(est.st_mode)) {
            // The recursive call comes before `&& ok`, so later entries are still removed after an
            // earlier failure.
            ok = removeTree(dirfd(dir), n) && ok;
        } else if (unlinkat(dirfd(dir), n.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    // closedir also closes fd, which fdopendir took over.
    closedir(dir);
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
    return ok;
}

}  // namespace platform
