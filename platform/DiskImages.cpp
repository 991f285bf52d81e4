/*
 * Attaches disk images by extracting them with libarchive into a mount-point folder and keeps a
 * process-wide registry of the attachments. attach opens and checks the image, looks in the
 * registry under its mutex, and then makes or checks the mount point. It reads the caps from
 * Settings and runs an Extractor against the mount point's descriptor. On failure it deletes
 * everything it wrote; on success it records the image's real path and the mount point. The
 * Extractor charges each file's full size before writing it and defers symlinks and folder modes
 * to the end of the walk. detach drops the registry entry first and then removes the tree,
 * removing the folder itself only when attach created it.
 */
#include "platform/DiskImages.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <archive.h>
#include <archive_entry.h>

#include "platform/ConfinedPaths.h"
#include "platform/Settings.h"

namespace platform {

// Settings keys that attach reads for the byte, entry and time caps.
const char DiskImages::kMaxBytesKey[] = "diskimages.max_total_bytes";
const char DiskImages::kMaxEntriesKey[] = "diskimages.max_entries";
const char DiskImages::kTimeoutKey[] = "diskimages.timeout_seconds";

namespace {

// 16 << 30 is 17179869184 bytes, that is 16 GiB.
const int64_t kDefaultMaxBytes = int64_t(16) << 30;
const int64_t kDefaultMaxEntries = 50000;
const int64_t kDefaultTimeoutSeconds = 600;
// A day: any attach is over long before, and the deadline stays far from
// the end of the clock's range.
const int64_t kMaxTimeoutSeconds = 86400;

// The mutex guards both containers. createdMountPoint is keyed by mount point and tells detach
// whether attach made the folder and so may remove it.
struct Registry {
    std::mutex mutex;
    std::vector<DiskImages::Attachment> attachments;
    std::map<std::string, bool> createdMountPoint;
};

Registry& registry() {
    // A function-local static is initialised once even when several threads call this at the same
    // time.
    static Registry* r = new Registry();  // lives until process exit
    return *r;
}

// Turns "/x/mnt//" into "/x/mnt" but leaves "/" alone, so "mnt/" and "mnt" find the same registry
// entry.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path[path.size() - 1] == '/') path.erase(path.size() - 1);
    return path;
}

void setError(std::string* errorText, const std::string& text) {
    if (errorText) *errorText = text;
}

// Splits "a/b/c" into the parent "a/b" (or "" or "/") and "c".
void splitParent(const std::string& path, std::string& parent, std::string& leaf) {
    // "mnt" gets parent "." and is resolved against the working directory; "/mnt" gets "/" and
    // "mnt".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        parent = ".";
        leaf = path;
    } else {
        parent = slash == 0 ? "/" : path.substr(0, slash);
        leaf = path.substr(slash + 1);
    }
}

// A symlink entry held back until every other entry exists; `parts` is its split name and `target`
// is the text stored in the image.
struct PendingLink {
    std::vector<std::string> parts;
    std::string target;
};

// Extracts one opened archive below the folder open at `root`.
class Extractor {
public:
    // The deadline is fixed when the extractor is built. The timeout is capped at a day, so adding
    // it to now() stays far inside the clock's range.
    Extractor(int root, int64_t maxBytes, int64_t maxEntries, int64_t timeoutSeconds)
        : root_(root),
          maxBytes_(maxBytes),
          maxEntries_(maxEntries),
          deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds)) {}

    // Stops at the first problem with `why` set; the caller deletes whatever was already written.
    bool run(struct archive* a, std::string& why) {
        struct archive_entry* entry;
        int rc;
        int entries = 0;
        // A warning from libarchive still yields a usable header, so it is handled like
        // ARCHIVE_OK.
        while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
            if (std::chrono::steady_clock::now() >= deadline_) {
                why = "the image took too long to attach";
                return false;
            }
            // Every entry costs the volume something (an empty folder a whole
            // block), whatever the image stores for it.
            if (++entries > maxEntries_) {
                why = "the image holds more than the limit of " + std::to_string(maxEntries_) + " entries";
                return false;
            }
            if (!extractEntry(a, entry, why)) return false;
        }
        // The loop ends on anything else, and only ARCHIVE_EOF is a normal end.
        if (rc != ARCHIVE_EOF) {
            why = std::string("damaged image: ") + (archive_error_string(a) ? archive_error_string(a) : "");
            return false;
        }
        // Zeros read as an empty tar archive: an image without a single entry
        // is taken for a damaged one.
        if (entries == 0) {
            why = "damaged image: no entries";
            return false;
        }
        // Links are made only after all files and folders, so no earlier entry was ever written
        // through a link the image supplied. EEXIST is ignored, so a name an entry already took as
        // a real folder stays that folder.
        for (const PendingLink& link : links_) {
            // Opens the link's parent folder below the root, reached through all parts but the
            // last.
            int folder = ConfinedPaths::openFolder(root_, link.parts, link.parts.size() - 1, true);
            if (folder < 0) {
                why = "cannot reach the folder of a link";
                return false;
            }
            int made = symlinkat(link.target.c_str(), folder, link.parts.back().c_str());
            close(folder);
            if (made != 0 && errno != EEXIST) {
                why = std::string("cannot make a link: ") + strerror(errno);
                return false;
            }
        }
        // Folder modes last, so a read-only folder does not stop its own filling.
        for (const auto& dir : folderModes_) {
            // A folder that cannot be reopened keeps the mode it was created with, and the attach
            // still succeeds.
            int fd = ConfinedPaths::openFolder(root_, dir.first, dir.first.size(), false);
            if (fd >= 0) {
                fchmod(fd, dir.second);
                close(fd);
            }
        }
        return true;
    }

private:
    bool extractEntry(struct archive* a, struct archive_entry* entry, std::string& why) {
        const char* rawName = archive_entry_pathname(entry);
        std::vector<std::string> parts;
        if (rawName == nullptr || !ConfinedPaths::split(rawName, parts, why)) {
            // A null name leaves `why` empty, so a generic reason is supplied before the common
            // prefix.
            if (why.empty()) why = "entry without a name";
            why = std::string("refused entry '") + (rawName ? rawName : "") + "': " + why;
            return false;
        }
        if (parts.empty()) return true;  // the root folder itself
        // This mode is applied to files after writing and to folders at the end of run.
        mode_t perm = ConfinedPaths::extractedMode(archive_entry_perm(entry));

        const char* hardlink = archive_entry_hardlink(entry);
        // Hard-link entries are checked before the file type, since tar gives them a regular type
        // with no data of their own.
        if (hardlink != nullptr) return makeHardLink(rawName, parts, hardlink, why);

        switch (archive_entry_filetype(entry)) {
            case AE_IFDIR: {
                // The folder, and any missing parents, is created now so later entries can go
                // inside it. Its recorded mode waits for the end of run.
                int fd = ConfinedPaths::openFolder(root_, parts, parts.size(), true);
                if (fd < 0) {
                    why = "cannot make folder " + std::string(rawName) + ": " + strerror(errno);
                    return false;
                }
                close(fd);
                folderModes_.emplace_back(parts, perm);
                return true;
            }
            case AE_IFLNK: {
                const char* target = archive_entry_symlink(entry);
                std::string text = target ? target : "";
                // The link's folder depth is passed in (2 for "a/b/l"), so the check can compare
                // the target against the levels available above the link.
                if (!ConfinedPaths::linkStaysInside(text, parts.size() - 1, why)) {
                    why = std::string("refused entry '") + rawName + "': " + why;
                    return false;
                }
                links_.push_back({parts, text});
                return true;
            }
            case AE_IFREG:
                return writeFile(a, entry, parts, perm, why);
            default:
                // These entries count toward the entry cap but write nothing.
                return true;  // devices, FIFOs and sockets are not copied out of images
        }
    }

    bool writeFile(struct archive* a, struct archive_entry* entry, const std::vector<std::string>& parts, mode_t perm,
                   std::string& why) {
        int folder = ConfinedPaths::openFolder(root_, parts, parts.size() - 1, true);
        if (folder < 0) {
            why = "cannot reach the folder of " + std::string(archive_entry_pathname(entry)) + ": " + strerror(errno);
            return false;
        }
        // The whole size counts, holes included: a sparse entry takes its
        // full size wherever it is copied to. Refused before anything of it
        // is written.
        const int64_t declared = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                                     ? static_cast<int64_t>(archive_entry_size(entry))
                                     : 0;
        // Comparing against maxBytes_ - written_ cannot overflow, because written_ never exceeds
        // maxBytes_. For example, a 21474836480-byte sparse entry under a 1073741824-byte cap is
        // refused here.
        if (declared > maxBytes_ - written_) {
            close(folder);
            why = "refused entry '" + std::string(archive_entry_pathname(entry)) + "': its " +
                  std::to_string(declared) + " bytes exceed the " + std::to_string(maxBytes_ - written_) +
                  " bytes left of the size limit of " + std::to_string(maxBytes_) + " bytes";
            return false;
        }
        struct statvfs vfs;
        // f_bavail times f_frsize is the space available to an unprivileged writer. If fstatvfs
        // fails, this check is skipped and only the cap applies.
        if (fstatvfs(root_, &vfs) == 0 && static_cast<uint64_t>(declared) > uint64_t(vfs.f_bavail) * vfs.f_frsize) {
            close(folder);
            why = "refused entry '" + std::string(archive_entry_pathname(entry)) + "': its " +
                  std::to_string(declared) + " bytes exceed the " +
                  std::to_string(uint64_t(vfs.f_bavail) * vfs.f_frsize) + " bytes free on the mount point's volume";
            return false;
        }
        // The declared size is charged before any data arrives. `counted` then records how much of
        // the entry has already been paid for.
        written_ += declared;
        int64_t counted = declared;  // how far into the entry the count reaches
        const char* leaf = parts.back().c_str();
        // O_EXCL and O_NOFOLLOW refuse to open an existing file or follow a link at the leaf. The
        // file is created with mode 0600 and gets its real mode only after it has been written.
        int fd = openat(folder, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // When an earlier entry already used the name, that file or link is unlinked and creation
        // is retried once, so the later entry wins. A folder is not unlinked because the flags are
        // 0.
        if (fd < 0 && errno == EEXIST && unlinkat(folder, leaf, 0) == 0) {
            fd = openat(folder, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
        close(folder);
        if (fd < 0) {
            why = "cannot write " + std::string(archive_entry_pathname(entry)) + ": " + strerror(errno);
            return false;
        }
        const void* buf;
        size_t size;
        la_int64_t offset;
        int rc;
        bool ok = true;
        while ((rc = archive_read_data_block(a, &buf, &size, &offset)) == ARCHIVE_OK) {
            // Data beyond the declared size counts on top of it.
            const int64_t end = static_cast<int64_t>(offset) + static_cast<int64_t>(size);
            // For example, with a declared size of 100, a block at offset 80 of size 40 ends at
            // 120, so 20 more bytes are charged and counted becomes 120.
            if (end > counted) {
                const int64_t more = end - counted;
                if (more > maxBytes_ - written_) {
                    why = "the image expands beyond the size limit";
                    ok = false;
                    break;
                }
                written_ += more;
                counted = end;
            }
            if (std::chrono::steady_clock::now() >= deadline_) {
                why = "the image took too long to attach";
                ok = false;
                break;
            }
            const char* p = static_cast<const char*>(buf);
            size_t left = size;
            off_t at = static_cast<off_t>(offset);
            // pwrite places each block at its offset, so the gaps between the blocks of a sparse
            // entry stay holes.
            while (ok && left > 0) {
                ssize_t n = pwrite(fd, p, left, at);
                // A write interrupted by a signal is retried with the same arguments.
                if (n < 0 && errno == EINTR) continue;
                // A zero-byte write is treated as a failure so that this loop cannot spin forever.
                if (n <= 0) {
                    why = std::string("write failed: ") + strerror(errno);
                    ok = false;
                } else {
                    p += n;
                    left -= static_cast<size_t>(n);
                    at += n;
                }
            }
            if (!ok) break;
        }
        if (ok && rc != ARCHIVE_EOF) {
            why = std::string("damaged image: ") + (archive_error_string(a) ? archive_error_string(a) : "");
            ok = false;
        }
        if (ok) {
            // Sparse files end in a hole: give the file its full size.
            la_int64_t full = archive_entry_size(entry);
            if (archive_entry_size_is_set(entry) && full > 0) {
                struct stat st;
                if (fstat(fd, &st) == 0 && st.st_size < full) ok = ftruncate(fd, full) == 0;
            }
            // The mode and times are set only after every byte has been written. This lets a 0444
            // entry still be filled through the 0600 descriptor.
            fchmod(fd, perm);
            struct timespec times[2];
            // The access time and the modification time both take the entry's mtime.
            times[0].tv_sec = times[1].tv_sec = archive_entry_mtime(entry);
            times[0].tv_nsec = times[1].tv_nsec = archive_entry_mtime_nsec(entry);
            futimens(fd, times);
        }
        // close can report a write error that was deferred, so its result decides success when
        // nothing failed before it.
        if (close(fd) != 0 && ok) {
            why = std::string("write failed: ") + strerror(errno);
            ok = false;
        }
        return ok;
    }

    bool makeHardLink(const char* name, const std::vector<std::string>& parts, const char* target, std::string& why) {
        std::vector<std::string> targetParts;
        // The target name is split under the same rules as entry names; an empty target is
        // refused.
        if (!ConfinedPaths::split(target, targetParts, why) || targetParts.empty()) {
            why = std::string("refused hard link to '") + target + "'";
            return false;
        }
        // The target's folder must already exist, whereas the new name's folder is created if
        // needed.
        int from = ConfinedPaths::openFolder(root_, targetParts, targetParts.size() - 1, false);
        int to = ConfinedPaths::openFolder(root_, parts, parts.size() - 1, true);
        bool ok = false;
        bool fits = true;
        struct stat st;
        // Only to a file this image already wrote: never to a link.
        if (from >= 0 && to >= 0 && fstatat(from, targetParts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            // The name costs nothing here, but a copy of the volume writes the
            // whole file again under it: it counts with the file's full size.
            const int64_t size = static_cast<int64_t>(st.st_size);
            // In the tests, a 1 MiB file with three names fits a cap of exactly 3 MiB, and the cap
            // one byte lower refuses the third name.
            fits = size <= maxBytes_ - written_;
            if (fits) {
                written_ += size;
                ok = linkat(from, targetParts.back().c_str(), to, parts.back().c_str(), 0) == 0;
            } else {
                why = std::string("refused hard link '") + name + "': its " + std::to_string(size) +
                      " bytes exceed the " + std::to_string(maxBytes_ - written_) +
                      " bytes left of the size limit of " + std::to_string(maxBytes_) + " bytes";
            }
        }
        if (from >= 0) close(from);
        if (to >= 0) close(to);
        // A refusal for size keeps its own message. Any other failure, including a target that
        // does not exist, gets this generic one.
        if (!ok && fits) why = std::string("cannot make a hard link to '") + target + "'";
        return ok;
    }

    // root_ is the mount point's descriptor; attach closes it, not the extractor.
    int root_;
    int64_t maxBytes_;
    int64_t maxEntries_;
    std::chrono::steady_clock::time_point deadline_;
    // The running total of charged bytes, never above maxBytes_.
    int64_t written_ = 0;
    std::vector<PendingLink> links_;
    std::vector<std::pair<std::vector<std::string>, mode_t>> folderModes_;
};

// Works on a duplicate so that closedir leaves the caller's descriptor open.
bool isEmptyFolder(int fd) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
        close(copy);
        return false;
    }
    bool empty = true;
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

}  // namespace

int DiskImages::attach(const std::string& imagePath, const std::string& mountPointIn, std::string* errorText,
                       int64_t maxBytesIn) {
    const std::string mountPoint = withoutTrailingSlashes(mountPointIn);
    if (imagePath.empty() || mountPoint.empty()) {
        setError(errorText, "no image or mount point");
        return kFailed;
    }
    // O_NONBLOCK keeps open from waiting on a FIFO, which the S_ISREG check then rejects.
    int image = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (image < 0 || fstat(image, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (image >= 0) close(image);
        setError(errorText, "cannot open the image");
        return kFailed;
    }
    char real[PATH_MAX];
    // The resolved path is the registry key, so the same file reached by another name counts as
    // already attached. When realpath fails, the path as given is used.
    std::string realImage = realpath(imagePath.c_str(), real) ? real : imagePath;

    Registry& reg = registry();
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        for (const Attachment& a : reg.attachments) {
            if (a.imagePath == realImage) {
                close(image);
                setError(errorText, "the image is already attached at " + a.mountPoint);
                return kAlreadyAttached;
            }
            if (a.mountPoint == mountPoint) {
                close(image);
                setError(errorText, "another image is attached there");
                return kBadMountPoint;
            }
        }
    }

    // The mount point: made here, or an existing empty folder (not a link).
    std::string parent, leaf;
    splitParent(mountPoint, parent, leaf);
    int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool created = false;
    int mountFd = -1;
    // An empty leaf, "." or ".." is never made or used as the mount point.
    if (parentFd >= 0 && !leaf.empty() && leaf != "." && leaf != "..") {
        // mkdirat failing, for example on an existing name, is tolerated. O_NOFOLLOW then refuses
        // a link there, and O_DIRECTORY refuses a non-folder.
        if (mkdirat(parentFd, leaf.c_str(), 0755) == 0) created = true;
        mountFd = openat(parentFd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // An existing folder must be ours: another user could change a folder of
    // theirs while the image is attached.
    struct stat mountSt;
    bool usable = mountFd >= 0 && fstat(mountFd, &mountSt) == 0 &&
                  (created || (mountSt.st_uid == geteuid() && isEmptyFolder(mountFd)));
    if (!usable) {
        if (mountFd >= 0) close(mountFd);
        if (parentFd >= 0) close(parentFd);
        close(image);
        setError(errorText, "the mount point is not an empty folder");
        return kBadMountPoint;
    }

    const Settings& settings = Settings::instance();
    int64_t maxBytes = settings.getIntClamped(kMaxBytesKey, kDefaultMaxBytes, 0, INT64_MAX);
    // A caller's cap can only lower the settings' cap, never raise it.
    if (maxBytesIn >= 0 && maxBytesIn < maxBytes) maxBytes = maxBytesIn;
    const int64_t maxEntries = settings.getIntClamped(kMaxEntriesKey, kDefaultMaxEntries, 0, INT64_MAX);
    // A timeout of 0 puts the deadline at now, so the first header already fails as too slow.
    const int64_t timeout = settings.getIntClamped(kTimeoutKey, kDefaultTimeoutSeconds, 0, kMaxTimeoutSeconds);

    struct archive* a = archive_read_new();
    archive_read_support_format_iso9660(a);
    archive_read_support_format_tar(a);
    archive_read_support_format_gnutar(a);
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    std::string why;
    // The image is read through its already-opened descriptor in 65536-byte blocks.
    bool ok = archive_read_open_fd(a, image, 65536) == ARCHIVE_OK;
    if (!ok) {
        why = std::string("damaged image: ") + (archive_error_string(a) ? archive_error_string(a) : "");
    } else {
        Extractor extractor(mountFd, maxBytes, maxEntries, timeout);
        ok = extractor.run(a, why);
    }
    archive_read_free(a);
    close(image);
    close(mountFd);

    if (!ok) {
        // Leave nothing behind: the tree, and the mount point when made here.
        int fd = openat(parentFd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            std::vector<std::string> names;
            DIR* dir = fdopendir(fd);
            if (dir) {
                while (dirent* e = readdir(dir)) {
                    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
                }
                // Names are collected first and removed afterwards, so the deletion does not
                // disturb the directory scan.
                for (const std::string& n : names) ConfinedPaths::removeTree(dirfd(dir), n);
                closedir(dir);
            } else {
                close(fd);
            }
        }
        // Only a folder that attach created is removed; an existing folder stays, emptied.
        if (created) unlinkat(parentFd, leaf.c_str(), AT_REMOVEDIR);
        close(parentFd);
        setError(errorText, why);
        return kFailed;
    }
    close(parentFd);

    // The mutex was released during extraction, so the registry is locked again just to record the
    // result.
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.attachments.push_back({realImage, mountPoint});
    reg.createdMountPoint[mountPoint] = created;
    return kOk;
}

int DiskImages::info(std::vector<Attachment>& attachments) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    // Copies the list, so the caller's vector is independent of later attaches and detaches.
    attachments = reg.attachments;
    return kOk;
}

int DiskImages::detach(const std::string& mountPointIn, std::string* errorText) {
    const std::string mountPoint = withoutTrailingSlashes(mountPointIn);
    Registry& reg = registry();
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        auto it = reg.attachments.begin();
        while (it != reg.attachments.end() && it->mountPoint != mountPoint) ++it;
        if (it == reg.attachments.end()) {
            setError(errorText, "nothing is attached at " + mountPoint);
            return kNotAttached;
        }
        // The entry was found just above, so this lookup reads the stored flag rather than
        // inserting a new one.
        created = reg.createdMountPoint[mountPoint];
        // The entry is dropped before any removal, so even a failed removal leaves the mount point
        // detached.
        reg.attachments.erase(it);
        reg.createdMountPoint.erase(mountPoint);
    }
    std::string parent, leaf;
    splitParent(mountPoint, parent, leaf);
    int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        setError(errorText, "cannot reach the mount point");
        return kFailed;
    }
    bool ok;
    if (created) {
        ok = ConfinedPaths::removeTree(parentFd, leaf);
    } else {
        // A folder that was there before stays, emptied.
        ok = true;
        int fd = openat(parentFd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (dir) {
            std::vector<std::string> names;
            while (dirent* e = readdir(dir)) {
                if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
            }
            // Removal continues past a failing name, and `ok` records whether any name failed.
            for (const std::string& n : names) ok = ConfinedPaths::removeTree(dirfd(dir), n) && ok;
            closedir(dir);
        } else if (fd >= 0) {
            close(fd);
        }
    }
    close(parentFd);
    if (!ok) setError(errorText, "the attached tree could not be removed completely");
    return ok ? kOk : kFailed;
}

}  // namespace platform
