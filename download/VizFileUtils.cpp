/*
 * Carries out the engine's file work with POSIX calls. Files are created with O_NOFOLLOW and an
 * explicit mode, and removal walks folders through descriptors with unlinkat and openat, so a link
 * is removed and never entered. vizTruncateFile calls vizHasFreeSpace before growing a file, and
 * vizHasFreeSpace asks util_GetQuotaSize for the user's quota before reading the volume's free
 * space; a failed resize deletes the file through deleteFile. Error numbers pass through
 * dleReportedErrno, dleReportedFileError or DownloadErrorHandler before they are handed back. No
 * function keeps state between calls.
 */
#include "download/VizFileUtils.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download/DLEErrorCodes.h"
#include "download/DLEPlatformErrors.h"
#include "download/DownloadErrorHandler.h"
#include "download/VizLogger.h"
#include "platform/DiskQuota.h"
#include "platform/FileRename.h"
#include "platform/Users.h"
#include "platform/VolumeSpace.h"
#include "util/Logger.h"

namespace {

bool createFileWithMode(const std::string& path, int* errorOut, mode_t mode) {
    // O_NOFOLLOW makes open fail when the last component is a symbolic link, so the link's target
    // is never created or emptied. O_TRUNC empties a regular file already at the path.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        const int err = errno;
        vizGetLogger()->log(quil::LEVEL_ERROR, nullptr, nullptr,
                            "Error creating local file. Error code: %d - message: %s", dleReportedErrno(err),
                            strerror(err));
        // The raw errno is mapped to the reported numbering before it reaches the caller; the log
        // line uses the same mapped value.
        if (errorOut) *errorOut = dleReportedErrno(err);
        return false;
    }
    // The mode asked for holds whatever the process umask says.
    (void)fchmod(fd, mode);
    close(fd);
    return true;
}

// Removes `name` inside `parentFd`: a file or link directly, a folder with its
// content, never following a link. Returns 0 or an errno.
int removeAt(int parentFd, const char* name) {
    // Files and links go with the first unlinkat. A folder fails it with EISDIR or EPERM,
    // depending on the system, and only those two errors lead on to emptying the folder.
    if (unlinkat(parentFd, name, 0) == 0) return 0;
    if (errno != EISDIR && errno != EPERM) return errno;
    // O_NOFOLLOW stops the walk from entering the target if the name is a link by now.
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        int err = errno;
        close(fd);
        return err;
    }
    int result = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        // Recursing with the folder's own descriptor and a bare entry name keeps each call
        // relative, so deep trees never need a long path.
        int err = removeAt(dirfd(dir), entry->d_name);
        // Only the first error is kept, and the loop goes on, so as much as possible is removed
        // before failing.
        if (err != 0 && result == 0) result = err;
    }
    closedir(dir);
    // A folder with a child that could not be removed is left in place, because removing it would
    // fail anyway.
    if (result != 0) return result;
    return unlinkat(parentFd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Removes whatever is at `path`; 0, ENOENT when nothing is there, or an errno.
int removePath(const std::string& path) {
    std::string parent = ".";
    std::string leaf = path;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::string::size_type slash = trimmed.rfind('/');
    if (slash != std::string::npos) {
        parent = slash == 0 ? "/" : trimmed.substr(0, slash);
        leaf = trimmed.substr(slash + 1);
    } else {
        leaf = trimmed;
    }
    // Refuses names that cannot be unlinked as a leaf. "/" trims to "/", and its leaf is empty,
    // giving EINVAL.
    if (leaf.empty() || leaf == "." || leaf == "..") return EINVAL;
    int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return errno;
    int err = removeAt(parentFd, leaf.c_str());
    close(parentFd);
    return err;
}

}  // namespace

bool vizCreateLocalFile(const std::string& path, int* errorOut) {
    return createFileWithMode(path, errorOut, 0644);
}

bool vizCreatePrivateFile(const std::string& path, int* errorOut) {
    return createFileWithMode(path, errorOut, 0600);
}

bool vizTruncateFile(const std::string& path, uint64_t size, int* errorCode, bool) {
    int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A file that cannot be opened did not get its length.
        vizGetLogger()->error(nullptr, "failed to open %s to set its size. Error %d", path.c_str(), errno);
        // An open failure is reported with the disk error code for the wanted size, not with the
        // raw errno.
        if (errorCode) *errorCode = DownloadErrorHandler::diskErrorCode(path, size);
        return false;
    }
    struct stat st;
    uint64_t current = 0;
    // If fstat fails, current stays 0, so any nonzero size is treated as growth and checked for
    // space.
    if (fstat(fd, &st) == 0) current = static_cast<uint64_t>(st.st_size);
    bool ok = true;
    int code = 0;
    if (size > current) {
        // Growing a file claims no blocks here, so a full disk would only show
        // later, at some write: ask for the room now.
        int flag = 0;
        // Only the added bytes are asked for: growing from 100 to 1000 bytes needs 900 bytes free.
        if (!vizHasFreeSpace(path, size - current, &flag)) {
            ok = false;
            code = DLE_FILE_ERROR_DISK_FULL;
        }
    }
    if (ok && ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ok = false;
        code = DownloadErrorHandler::diskErrorCode(path, size);
    }
    close(fd);
    if (!ok) {
        if (errorCode) *errorCode = code;
        int ignored = 0;
        // On any failure the file is deleted, and the delete's own error is dropped so that the
        // caller sees the resize error.
        deleteFile(path.c_str(), &ignored);
    }
    return ok;
}

bool deleteFile(const char* path, int* errorOut) {
    if (!path) {
        vizGetLogger()->warn(nullptr, "deleteFile : invalid filePath to delete");
        if (errorOut) *errorOut = DLE_CODE_INVALID_PATH;
        return false;
    }
    vizGetLogger()->trace("deleteFile : going to delete filePath - %s", path);
    struct stat st;
    // lstat keeps a dangling link from counting as missing, so it is still removed below.
    if (lstat(path, &st) != 0 && errno == ENOENT) {
        vizGetLogger()->trace("File does not exist!");
        return true;
    }
    int err = removePath(path);
    // ENOENT here means the path vanished between the check and the removal, which counts as
    // deleted.
    if (err == ENOENT) return true;
    if (err != 0) {
        if (errorOut) *errorOut = dleReportedFileError(err);
        vizGetLogger()->error(nullptr, "failed to delete %s: %s", path, strerror(err));
        return false;
    }
    return true;
}

int util_GetQuotaSize(const std::string& volumePath, uint64_t& available) {
    platform::DiskQuota& quota = platform::DiskQuota::current();
    if (quota.callerExempt()) return 0;
    available = 0;
    bool enabled = false;
    int err = quota.userQuotasEnabled(volumePath, enabled);
    // A filesystem without quota support is treated like one with quotas off.
    if (err == ENOTSUP) return 0;
    if (err != 0) {
        vizGetLogger()->error(
            nullptr, "Error util_GetQuotaSize got (%d) while querying isQutoaEnabled. Errorno (%d). error msg -- %s",
            -1, dleReportedErrno(err), strerror(err));
        return -1;
    }
    if (!enabled) return 0;
    vizGetLogger()->trace("isQutoaEnabled %d userID %d ", 1, static_cast<int>(geteuid()));
    platform::DiskQuotaRecord record;
    err = quota.userQuota(volumePath, record);
    if (err != 0) {
        vizGetLogger()->error(
            nullptr,
            "Error util_GetQuotaSize got error (%d) while querying quota information. Errorno (%d). error msg -- %s",
            -1, dleReportedErrno(err), strerror(err));
        return -1;
    }
    vizGetLogger()->trace("dqb_bsoftlimit (%" PRIu64 ") ?", record.softLimitBytes);
    vizGetLogger()->trace("dqb_bhardlimit (%" PRIu64 ") ?", record.hardLimitBytes);
    vizGetLogger()->trace("dqb_curbytes (%" PRIu64 ") ?", record.usedBytes);
    // The soft limit wins over the hard limit whenever it is set.
    const uint64_t limit = record.softLimitBytes != 0 ? record.softLimitBytes : record.hardLimitBytes;
    if (limit == 0) {
        vizGetLogger()->trace(
            "Note there is Quota on system and not configured or zero quotaLimit specified for this user. "
            "Treating as quota not enabled.");
        return 0;
    }
    // Usage at or over the limit leaves available at 0: a limit of 100 with 120 used gives 0.
    if (limit > record.usedBytes) available = limit - record.usedBytes;
    vizGetLogger()->trace("outAvailableQuotaSize (%" PRIu64 ") ?", available);
    return 1;
}

bool vizHasFreeSpace(const std::string& path, uint64_t needed, int* flagOut) {
    if (flagOut) *flagOut = 0;
    uint64_t available = 0;
    const int quota = util_GetQuotaSize(path, available);
    if (quota == 1) {
        vizGetLogger()->trace("availableQuotaSize ... %" PRIu64, available);
        // The quota must strictly exceed the need: 500 bytes left for 500 needed fails.
        if (available <= needed) return false;
    } else if (quota == -1) {
        vizGetLogger()->error(nullptr, "Error util_GetQuotaSize got error.");
        // A quota that cannot be read fails the check rather than being ignored.
        return false;
    }
    uint64_t freeBytes = 0;
    if (!platform::VolumeSpace::freeBytes(path, freeBytes)) {
        vizGetLogger()->error(nullptr, "failed to read the free space of the volume of %s", path.c_str());
        return false;
    }
    vizGetLogger()->trace("freeDiskSpace ... %" PRIu64, freeBytes);
    // Strict here too: needing exactly the free byte count is refused.
    return needed < freeBytes;
}

bool vizFileExists(const std::string& path) {
    struct stat st;
    // stat follows links, so a dangling link counts as not existing.
    if (stat(path.c_str(), &st) == 0) return true;
    vizGetLogger()->trace("File does not exist at %s", path.c_str());
    return false;
}

bool vizRegularFileSize(const std::string& path, uint64_t* size) {
    struct stat st;
    // lstat plus S_ISREG makes a link, even one to a regular file, report no size.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool vizCreateFolder(const std::string& path, int* errorOut) {
    if (path.empty()) {
        if (errorOut) *errorOut = DLE_FILE_WRITE_INVALID_NAME;
        return false;
    }
    std::string::size_type pos = 0;
    for (;;) {
        // Searching from pos + 1 skips a leading '/', so "/a/b" first creates "/a" and never an
        // empty part. The last round takes the whole path when find returns npos.
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        // EEXIST is accepted for every part, even when a file holds the name; the stat below
        // catches that case.
        if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            if (errorOut) *errorOut = dleReportedFileError(errno);
            return false;
        }
        if (pos == std::string::npos) break;
    }
    struct stat st;
    // For an existing file at the path, mkdir only reported EEXIST, so this check makes it fail
    // with DLE_FILE_WRITE_EXISTS.
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (errorOut) *errorOut = DLE_FILE_WRITE_EXISTS;
        return false;
    }
    return true;
}

bool vizRemoveFolder(const std::string& path, int* errorOut) {
    int err = removePath(path);
    if (err != 0) {
        const int code = dleReportedFileError(err);
        if (errorOut) *errorOut = code;
        vizGetLogger()->log(quil::LEVEL_ERROR, nullptr, nullptr,
                            "failed to remove the folder %s. Error is %d and error domain is %s: %s", path.c_str(),
                            code, "NSCocoaErrorDomain", strerror(err));
        return false;
    }
    return true;
}

bool vizFolderExists(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return true;
    vizGetLogger()->trace("Unable to detect directory existence for %s", path.c_str());
    return false;
}

bool renameFile(const char* newPath, const char* oldPath, int* errorOut) {
    if (!newPath || !oldPath) {
        vizGetLogger()->warn(nullptr, "invalid params for renameFile");
        return false;
    }
    // The arguments are swapped relative to renameFile's own order: the source goes first here.
    int err = platform::FileRename::renameNoReplace(oldPath, newPath);
    if (err != 0) {
        const int code = dleReportedFileError(err);
        if (errorOut) *errorOut = code;
        vizGetLogger()->error(nullptr, "Failed to rename the file from %s to %s. Error is %d and error domain is %s",
                              oldPath, newPath, code, "NSCocoaErrorDomain");
        return false;
    }
    return true;
}

bool vizWriteDataToFile(const std::string& path, const std::string& data) {
    if (path.empty()) return false;
    // mkostemp replaces "XXXXXX" with a unique suffix. The temporary file sits in the target's
    // folder so that rename stays on one filesystem and replaces the target in one step.
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp creates the file as 0600; it is widened to 0644 before the data goes in.
    bool ok = fchmod(fd, 0644) == 0;
    const char* p = data.data();
    size_t left = data.size();
    while (ok && left > 0) {
        ssize_t n = write(fd, p, left);
        // An interrupted write is retried. A zero-byte write counts as failure so the loop cannot
        // spin forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (close(fd) != 0) ok = false;
    if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
    // On any failure the temporary file is unlinked, and the target is left as it was.
    if (!ok) unlink(temp.c_str());
    return ok;
}

bool vizGetHomeFolder(std::string& out) {
    return platform::Users::homeFolderOf(geteuid(), out);
}

bool vizGetConsoleUserHomeFolder(std::string& out) {
    // Falls back to the effective user's home when the console user's home cannot be found.
    if (platform::Users::consoleUserHome(out)) return true;
    return vizGetHomeFolder(out);
}

bool vizStringToInt(const std::string& text, int& out) {
    // atoi stops at the first non-digit and gives 0 for text without leading digits; the result is
    // always reported as true.
    out = atoi(text.c_str());
    return true;
}

bool vizParseUInt64(const char* text, uint32_t length, uint64_t& out) {
    // A null text with length 0 is accepted: the loop does not run and out becomes 0.
    if (!text && length > 0) {
        out = 0;
        return false;
    }
    uint64_t value = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            out = 0;
            return false;
        }
        // Arithmetic is unsigned, so overflow wraps: 18446744073709551616 comes out as 0.
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    out = value;
    return true;
}

bool vizUInt64ToString(uint64_t value, std::string& out) {
    char buf[32];
    // 32 bytes hold the 20 digits of the largest value plus the terminator.
    snprintf(buf, sizeof buf, "%" PRIu64, value);
    out = buf;
    return true;
}

bool vizCopyString(const std::string& in, std::string& out) {
    out = in;
    return true;
}

bool vizIsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}
