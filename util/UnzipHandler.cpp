#include "util/UnzipHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <minizip/unzip.h>

#include "platform/AppleDouble.h"
#include "platform/ConfinedPaths.h"
#include "platform/ScopedFd.h"
#include "platform/Settings.h"
#include "platform/VolumeSpace.h"
#include "util/Clock.h"
#include "util/LibraryLog.h"
#include "util/StringUtils.h"
#include "util/ZipDirectory.h"

const char UnzipHandler::kMaxTotalBytesKey[] = "unzip.max_total_bytes";
const int64_t UnzipHandler::kDefaultMaxTotalBytes = int64_t(16) << 30;
const char UnzipHandler::kMaxEntriesKey[] = "unzip.max_entries";
const int64_t UnzipHandler::kDefaultMaxEntries = 50000;

int unzipDefaultEventCallback(UnzipEvent*) {
    return 0;
}

namespace {

const char kComponent[] = "UnzipHandler";
const char kSideFolder[] = "__MACOSX/";
const size_t kSideFolderLen = sizeof(kSideFolder) - 1;
const char kTempTemplate[] = "/tmp/tvozip.temp.XXXXXX";
const int kRetries = 19;
const int kRetryWaitMs = 100;
const size_t kReadChunk = 65536;
const size_t kLinkChunk = 65535;
const size_t kMaxLinkTarget = 4096;  // PATH_MAX: a longer target is refused anyway
const unsigned kTypeMask = 0xF000;
const unsigned kTypeLink = 0xA000;
const uint64_t kUnset32 = 0xffffffffu;
const uint32_t kZip64Version = 45;

#define UZLOG(level, ...) utilLibraryLog(logger_, level, kComponent, __VA_ARGS__)

std::string errorText(int error = -1) {
    std::string text;
    utilGetErrorText(text, error);
    return text;
}

// Whether a file-system call that failed with `error` may succeed a moment
// later: an interrupted call, a resource busy or used up for now. A name
// taken by a folder, a file or a link, missing rights, a name too long, a
// read-only volume stay as they are; so does a full volume within the
// 2 seconds of retries (entries that do not fit its free space were already
// refused).
bool errorCanClear(int error) {
    switch (error) {
        case EINTR:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EBUSY:
        case ETXTBSY:
        case EMFILE:
        case ENFILE:
        case ENOMEM:
            return true;
        default:
            return false;
    }
}

std::string joinDest(const std::string& base, const std::string& name) {
    std::string path = base;
    if (path.empty() || path[path.size() - 1] != '/') path += "/";
    return path + name;
}

}  // namespace

UnzipHandler::UnzipHandler(const char* zipPath)
    : archive_(nullptr),
      event_(),
      callback_(unzipDefaultEventCallback),
      password_(nullptr),
      logger_(nullptr),
      tempMode_(true),
      clock_(&Clock::real()),
      totalBytes_(0),
      maxTotalBytes_(kDefaultMaxTotalBytes),
      callerMaxBytes_(-1),
      exceededLimits_(false),
      lastingFailure_(false),
      nameLength_(0),
      archiveFd_(-1),
      useZip64_(false),
      declaredSize_(0),
      produced_(0),
      baseFd_(-1),
      folderFd_(-1) {
    baseName_[0] = '\0';
    if (zipPath != nullptr) open(zipPath);
}

UnzipHandler::~UnzipHandler() {
    closeArchive();
    closeFolders();
    pendingLinks_.clear();
}

void UnzipHandler::setEventCallback(UnzipEventCallback callback) {
    callback_ = callback ? callback : unzipDefaultEventCallback;
}

void UnzipHandler::closeArchive() {
    if (archive_ != nullptr) {
        unzCloseCurrentFile(static_cast<unzFile>(archive_));
        unzClose(static_cast<unzFile>(archive_));
        archive_ = nullptr;
    }
    if (archiveFd_ >= 0) close(archiveFd_);
    archiveFd_ = -1;
    archivePath_.clear();
    useZip64_ = false;
    directoryChecked_ = false;
}

void UnzipHandler::closeFolders() {
    if (folderFd_ >= 0) close(folderFd_);
    if (baseFd_ >= 0) close(baseFd_);
    folderFd_ = baseFd_ = -1;
    folderKey_.clear();
    basePath_.clear();
}

bool UnzipHandler::open(const char* zipPath) {
    closeArchive();
    if (zipPath == nullptr) return false;
    if (!directoryAgrees(zipPath)) return false;
    unzFile archive = unzOpen64(zipPath);
    if (archive == nullptr) {
        UZLOG(50, "Failed to open the archive %s: %s", zipPath,
              access(zipPath, R_OK) == 0 ? "not a ZIP archive or damaged" : errorText().c_str());
        closeArchive();
        return false;
    }
    archive_ = archive;
    std::string base = zipPath;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.erase(dot);
    if (base.size() > 1024) base.resize(1024);
    memcpy(baseName_, base.c_str(), base.size() + 1);
    return true;
}

bool UnzipHandler::extract(const char* zipPath, const char* destFolder, bool junkPaths, int mode) {
    closeArchive();
    exceededLimits_ = lastingFailure_ = false;
    if (!open(zipPath)) return false;
    bool ok = extractAll(destFolder ? destFolder : baseName_, junkPaths, mode);
    closeArchive();
    return ok;
}

int UnzipHandler::sendEvent(int code, int bytes, const char* entryName, const char* destPath, bool isFolder) {
    event_.code = code;
    event_.bytes = bytes;
    event_.reserved = 0;
    event_.entryName = entryName;
    event_.destPath = destPath;
    event_.isFolder = isFolder;
    int answer = callback_(&event_);
    event_.entryName = nullptr;
    event_.destPath = nullptr;
    event_.isFolder = false;
    return answer;
}

bool UnzipHandler::createDirectory(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    struct stat st;
    if (lstat(path, &st) == 0) {
        // A file or a link where the folder belongs stays there.
        if (!S_ISDIR(st.st_mode)) lastingFailure_ = true;
        return S_ISDIR(st.st_mode);
    }
    std::string text = path;
    size_t slash = text.rfind('/');
    if (slash == std::string::npos) return true;
    std::string parent = text.substr(0, slash);
    if (!createDirectory(parent.c_str())) return false;
    const mode_t folderMode = platform::ConfinedPaths::extractedMode(0775);
    const auto make = [&] { return mkdir(path, folderMode) == 0; };
    return make() || retryFailed(make, true, path);
}

bool UnzipHandler::retryFailed(const std::function<bool()>& attempt, bool folder, const char* path) {
    int error = errno;
    for (int retry = 0; retry < kRetries && errorCanClear(error); ++retry) {
        if (folder) {
            UZLOG(10, "Failed to create directory: %s with code %s", path, errorText(error).c_str());
        } else {
            UZLOG(10, "Failed to open file : %s with code %s", path, errorText(error).c_str());
        }
        clock_->sleepMs(kRetryWaitMs);
        if (attempt()) return true;
        error = errno;
    }
    const std::string text = errorText(error);
    if (!errorCanClear(error)) {
        // Another attempt at the whole archive would meet it again.
        lastingFailure_ = true;
        if (folder) {
            UZLOG(40, "Failed to create directory %s: %s, which waiting does not clear", path, text.c_str());
        } else {
            UZLOG(40, "Cannot open file '%s' for writing: %s, which waiting does not clear", path, text.c_str());
        }
    } else if (folder) {
        UZLOG(40, "Failed to create directory after %d retry attempts: %s with code %s", kRetries + 1, path,
              text.c_str());
    } else {
        UZLOG(40, "Cannot open file '%s' after all retries for writing: %s", path, text.c_str());
    }
    errno = error;
    return false;
}

bool UnzipHandler::getCurrentFileInfo(UnzipEntryInfo* info) {
    if (info == nullptr) return false;
    memset(info, 0, sizeof(*info));
    nameLength_ = 0;
    if (archive_ == nullptr) return false;
    unz_file_info64 fi;
    if (unzGetCurrentFileInfo64(static_cast<unzFile>(archive_), &fi, info->name, sizeof(info->name) - 1, nullptr, 0,
                                info->comment, sizeof(info->comment) - 1) != UNZ_OK) {
        return false;
    }
    nameLength_ = fi.size_filename;
    for (char* p = info->name; *p; ++p) {
        if (*p == '\\') *p = '/';
    }
    info->version = static_cast<uint32_t>(fi.version);
    info->versionNeeded = static_cast<uint32_t>(fi.version_needed);
    info->flag = static_cast<uint32_t>(fi.flag);
    info->compressionMethod = static_cast<uint32_t>(fi.compression_method);
    info->dosDate = static_cast<uint32_t>(fi.dosDate);
    info->crc = static_cast<uint32_t>(fi.crc);
    info->compressedSize = fi.compressed_size;
    info->uncompressedSize = fi.uncompressed_size;
    info->internalAttributes = static_cast<uint32_t>(fi.internal_fa);
    info->unixMode = static_cast<uint32_t>(fi.external_fa >> 16);
    size_t len = strlen(info->name);
    info->isFolder = len > 0 && info->name[len - 1] == '/';

    // minizip leaves the 32-bit fields as they are when the real values sit
    // in the ZIP64 extra field: read the record itself for such entries.
    useZip64_ = false;
    const bool unreadSize = fi.compressed_size == kUnset32 || fi.uncompressed_size == kUnset32;
    const bool mayBeZip64 = fi.version_needed >= kZip64Version && fi.size_file_extra >= 12;
    if (unreadSize || mayBeZip64) {
        if (archiveFd_ < 0 && !archivePath_.empty()) {
            archiveFd_ = ::open(archivePath_.c_str(), O_RDONLY | O_CLOEXEC);
        }
        std::string why;
        Zip64EntryReader::Record record;
        const bool read =
            archiveFd_ >= 0 &&
            Zip64EntryReader::readRecord(archiveFd_, unzGetOffset64(static_cast<unzFile>(archive_)), record, why);
        if (read && record.usesZip64) {
            record_ = record;
            useZip64_ = true;
            info->compressedSize = record.compressedSize;
            info->uncompressedSize = record.uncompressedSize;
        } else if (unreadSize && !read) {
            UZLOG(50, "Failed to read the ZIP64 record of %s: %s", info->name, why.c_str());
            return false;
        }
    }
    return true;
}

bool UnzipHandler::openEntryData(const std::string& destPath, uint64_t declaredSize) {
    declaredSize_ = declaredSize;
    produced_ = 0;
    if (!useZip64_) {
        if (unzOpenCurrentFilePassword(static_cast<unzFile>(archive_), password_) == UNZ_OK) return true;
        UZLOG(50, "Failed to unzOpenCurrentFilePassword: %s", destPath.c_str());
        return false;
    }
    std::string why;
    if (zip64_.open(archiveFd_, record_, why)) return true;
    UZLOG(50, "Failed to unzOpenCurrentFilePassword: %s", destPath.c_str());
    UZLOG(50, "Entry %s cannot be read: %s", record_.name.c_str(), why.c_str());
    return false;
}

int UnzipHandler::readEntryData(char* buffer, unsigned size) {
    if (useZip64_) return zip64_.read(buffer, size);
    const int n = unzReadCurrentFile(static_cast<unzFile>(archive_), buffer, size);
    if (n > 0) produced_ += static_cast<uint64_t>(n);
    return n;
}

bool UnzipHandler::closeEntryData(const char* entryName, bool ended) {
    if (useZip64_) {
        // The ZIP64 reader checks the size and the CRC itself, and stops
        // data that runs past its size as a failed read.
        std::string why;
        if (zip64_.close(why)) return true;
        if (ended || zip64_.ranPastDeclaredSize()) {
            UZLOG(50, "Data of entry %s does not match its CRC: %s", entryName, why.c_str());
            lastingFailure_ = true;
        }
        return false;
    }
    // The ZIP library compares the CRC only once every declared byte has
    // been read, and ends data that stops short without an error: the bytes
    // are counted here, and with the count right its CRC check always runs.
    const int closed = unzCloseCurrentFile(static_cast<unzFile>(archive_));
    if (!ended) return false;
    if (produced_ != declaredSize_) {
        UZLOG(50, "Data of entry %s holds %llu bytes, not the %llu bytes its headers declare", entryName,
              static_cast<unsigned long long>(produced_), static_cast<unsigned long long>(declaredSize_));
        lastingFailure_ = true;
        return false;
    }
    if (closed == UNZ_CRCERROR) {
        UZLOG(50, "Data of entry %s does not match its CRC", entryName);
        lastingFailure_ = true;
        return false;
    }
    return true;
}

bool UnzipHandler::fitsLimits(const std::string& entryName, uint64_t bytes, const std::string& where) {
    const uint64_t left = totalBytes_ < maxTotalBytes_ ? static_cast<uint64_t>(maxTotalBytes_ - totalBytes_) : 0;
    if (bytes > left) {
        UZLOG(50, "Refused archive entry '%s': its %llu bytes exceed the %llu bytes left of the limit of %lld bytes",
              entryName.c_str(), static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(left),
              static_cast<long long>(maxTotalBytes_));
        exceededLimits_ = true;
        return false;
    }
    uint64_t free = 0;
    if (platform::VolumeSpace::freeBytes(where, free) && bytes > free) {
        UZLOG(50, "Refused archive entry '%s': its %llu bytes exceed the %llu bytes free on the volume of %s",
              entryName.c_str(), static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(free),
              where.c_str());
        exceededLimits_ = true;
        return false;
    }
    return true;
}

void UnzipHandler::rememberWritten(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0) written_.insert({st.st_dev, st.st_ino});
}

bool UnzipHandler::wasWritten(int fd) const {
    struct stat st;
    return fstat(fd, &st) == 0 && written_.count({st.st_dev, st.st_ino}) != 0;
}

bool UnzipHandler::openBase(const std::string& base) {
    if (baseFd_ >= 0 && basePath_ == base) return true;
    closeFolders();
    baseFd_ = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (baseFd_ < 0) return false;
    basePath_ = base;
    return true;
}

int UnzipHandler::openFolder(const std::vector<std::string>& components, size_t count) {
    std::string key;
    for (size_t i = 0; i < count; ++i) key += components[i] + "/";
    if (count == 0) return baseFd_;
    if (folderFd_ >= 0 && key == folderKey_) return folderFd_;
    int current = baseFd_;
    for (size_t i = 0; i < count; ++i) {
        const char* name = components[i].c_str();
        int next = openat(current, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // Missing: make it, retrying a refusal as folder creation does.
            const mode_t folderMode = platform::ConfinedPaths::extractedMode(0775);
            const auto make = [&] { return mkdirat(current, name, folderMode) == 0 || errno == EEXIST; };
            if (make() || retryFailed(make, true, name)) {
                next = openat(current, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
        }
        int saved = errno;
        if (current != baseFd_) close(current);
        if (next < 0) {
            // ELOOP or ENOTDIR: a link or a file stands where a folder belongs.
            if (!errorCanClear(saved)) lastingFailure_ = true;
            errno = saved;
            return -1;
        }
        current = next;
    }
    if (folderFd_ >= 0) close(folderFd_);
    folderFd_ = current;
    folderKey_ = key;
    return folderFd_;
}

int UnzipHandler::openForWriting(int folder, const std::string& name, const std::string& destPath) {
    int fd = -1;
    const auto open = [&] {
        fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            // Replace what stands there rather than write through it: it may be a
            // link, or a hard link to a file outside the destination. A folder
            // there stays (EISDIR).
            if (unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) {
                fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            }
        }
        return fd >= 0;
    };
    if (!open() && !retryFailed(open, false, destPath.c_str())) return -1;
    rememberWritten(fd);
    return fd;
}

bool UnzipHandler::readLinkTarget(std::string& target, const char* entryName) {
    std::vector<char> buf(kLinkChunk + 1);
    int n;
    while ((n = readEntryData(buf.data(), static_cast<unsigned>(kLinkChunk))) > 0) {
        buf[static_cast<size_t>(n)] = '\0';
        target.append(buf.data());
        if (target.size() > kMaxLinkTarget) break;
    }
    const bool whole = closeEntryData(entryName, n == 0);
    // A target read only in part is too long for any link, and is refused
    // as such.
    return whole || n > 0;
}

// Copies the current entry's data to fd, reporting each chunk. The entry
// must be open.
bool UnzipHandler::writeEntry(int fd, const std::string& destPath, const char* entryName) {
    std::vector<char> buf(kReadChunk);
    bool ok = true;
    for (;;) {
        int n = readEntryData(buf.data(), static_cast<unsigned>(buf.size()));
        if (n == 0) break;
        if (n < 0) {
            UZLOG(50, "Failed to read entry %s: error %d", entryName, n);
            ok = false;
            break;
        }
        if (totalBytes_ + n > maxTotalBytes_) {
            UZLOG(50, "Archive expands beyond the limit of %lld bytes at %s", static_cast<long long>(maxTotalBytes_),
                  destPath.c_str());
            exceededLimits_ = true;
            ok = false;
            break;
        }
        totalBytes_ += n;
        if (!platform::writeAll(fd, buf.data(), static_cast<size_t>(n))) {
            UZLOG(50, "Failed to write %s: %s", destPath.c_str(), errorText().c_str());
            ok = false;
            break;
        }
        if (sendEvent(2, n, nullptr, nullptr, false) != 0) {
            ok = false;
            break;
        }
    }
    return ok;
}

bool UnzipHandler::extractCurrentFile(const char* destFolder, bool junkPaths, int mode) {
    if (archive_ == nullptr) return false;
    std::string base = destFolder ? destFolder : baseName_;
    if (!createDirectory(base.c_str())) {
        UZLOG(50, "Failed to create destinationFolder '%s'.  %s", base.c_str(), errorText().c_str());
        return false;
    }
    if (!openBase(base)) {
        UZLOG(50, "Failed to create destinationFolder '%s'.  %s", base.c_str(), errorText().c_str());
        return false;
    }
    UnzipEntryInfo info;
    if (!getCurrentFileInfo(&info)) {
        UZLOG(50, "Failed to read the entry information.");
        return false;
    }
    const std::string entryName = info.name;
    // The buffer holds at most 1,024 bytes of a name, and a zero byte ends
    // it early: a cut name would put the data somewhere else.
    if (nameLength_ > sizeof(info.name) - 1) {
        UZLOG(50, "Refused archive entry '%s...': its name of %llu bytes is longer than %u bytes", entryName.c_str(),
              static_cast<unsigned long long>(nameLength_), static_cast<unsigned>(sizeof(info.name) - 1));
        return false;
    }
    if (entryName.size() != nameLength_) {
        UZLOG(50, "Refused archive entry '%s': its name holds a zero byte", entryName.c_str());
        return false;
    }
    std::string name = entryName;
    if (junkPaths) {
        size_t slash = name.rfind('/');
        if (slash != std::string::npos) name.erase(0, slash + 1);
    }
    std::string destPath = joinDest(base, name);
    const int effectiveMode = mode == -1 ? static_cast<int>(info.unixMode) : mode;

    std::vector<std::string> parts;
    std::string why;
    if (!platform::ConfinedPaths::split(name, parts, why) || (parts.empty() && !info.isFolder)) {
        if (why.empty()) why = "empty name";
        UZLOG(50, "Refused archive entry '%s': %s", entryName.c_str(), why.c_str());
        return false;
    }
    // No password is ever given: encrypted data would be written as if it
    // were the content (or fail only at its CRC).
    if (info.flag & Zip64EntryReader::kEncryptedFlag) {
        UZLOG(50, "Refused archive entry '%s': %s", entryName.c_str(), Zip64EntryReader::kEncryptedReason);
        return false;
    }

    // Symbolic link: remembered now, made after every file is written.
    if ((info.unixMode & kTypeMask) == kTypeLink && !parts.empty()) {
        if (openFolder(parts, parts.size() - 1) < 0) {
            UZLOG(50, "Failed to CreateFilePath: %s", destPath.c_str());
            return false;
        }
        if (!openEntryData(destPath, info.uncompressedSize)) return false;
        std::string target;
        if (!readLinkTarget(target, entryName.c_str())) return false;
        if (!platform::ConfinedPaths::linkStaysInside(target, parts.size() - 1, why)) {
            UZLOG(50, "Refused archive entry '%s': %s", entryName.c_str(), why.c_str());
            return false;
        }
        pendingLinks_.emplace(destPath, FileInfo{target, entryName, effectiveMode, parts});
        return true;
    }

    // AppleDouble side file: its attributes go onto the file it describes.
    bool sideFile = false;
    std::vector<std::string> targetParts;
    if (!junkPaths && entryName.compare(0, kSideFolderLen, kSideFolder) == 0 && !info.isFolder) {
        std::string rest = entryName.substr(kSideFolderLen, 1023);
        size_t slash = rest.rfind('/');
        std::string folderPart = slash == std::string::npos ? "" : rest.substr(0, slash);
        std::string filePart = slash == std::string::npos ? rest : rest.substr(slash + 1);
        // Anything else below "__MACOSX/" is an ordinary entry and is written
        // to its place like any other.
        if (filePart.size() >= 3 && filePart.compare(0, 2, "._") == 0) {
            std::string targetName = folderPart.empty() ? filePart.substr(2) : folderPart + "/" + filePart.substr(2);
            if (!platform::ConfinedPaths::split(targetName, targetParts, why) || targetParts.empty()) {
                UZLOG(50, "Refused archive entry '%s': %s", entryName.c_str(), why.empty() ? "no target" : why.c_str());
                return false;
            }
            sideFile = true;
        }
    }

    int fd = -1;
    std::string tempPath;
    int folder = -1;
    std::string leaf;
    if (sideFile) {
        int targetFolder = openFolder(targetParts, targetParts.size() - 1);
        if (targetFolder < 0) {
            UZLOG(50, "Failed to CreateFilePath: %s. %s", destPath.c_str(), errorText().c_str());
            return false;
        }
        // The target must exist for its attributes to be set.
        const std::string& targetLeaf = targetParts.back();
        int probe = openat(targetFolder, targetLeaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0 && errno == ENOENT) {
            probe = openat(targetFolder, targetLeaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           platform::ConfinedPaths::extractedMode(0644));
            if (probe >= 0) rememberWritten(probe);
        }
        if (probe < 0) {
            UZLOG(50, "Failed to open the target of %s: %s", entryName.c_str(), errorText().c_str());
            return false;
        }
        close(probe);
        if (!fitsLimits(entryName, info.uncompressedSize, "/tmp")) return false;
        std::vector<char> templ(kTempTemplate, kTempTemplate + sizeof(kTempTemplate));
        // Always a file made at once (mkostemp): a name that is only reserved
        // can be taken over.
        fd = mkostemp(templ.data(), O_CLOEXEC);
        if (fd < 0) {
            UZLOG(50, "Failed to create temp file: %s", kTempTemplate);
            return false;
        }
        tempPath = templ.data();
        destPath = tempPath;
    } else {
        size_t folderCount = info.isFolder ? parts.size() : parts.size() - 1;
        folder = openFolder(parts, folderCount);
        if (folder < 0) {
            UZLOG(50, "Failed to CreateFilePath: %s. %s", destPath.c_str(), errorText().c_str());
            return false;
        }
        // Never the destination's own mode (an entry "./"): it is not the
        // archive's to change.
        if (info.isFolder && !parts.empty() && effectiveMode != 0 && effectiveMode != -1) {
            fchmod(folder, platform::ConfinedPaths::extractedMode(static_cast<mode_t>(effectiveMode)) & 0777);
        }
        if (!info.isFolder && !fitsLimits(entryName, info.uncompressedSize, base)) return false;
        int answer = sendEvent(info.isFolder ? 3 : 1, 0, entryName.c_str(), destPath.c_str(), info.isFolder);
        if (answer == 1) return false;
        if (answer == 2 || info.isFolder) return true;
        leaf = parts.back();
        fd = openForWriting(folder, leaf, destPath);
        if (fd < 0) return false;
    }

    auto finishSide = [&]() {
        if (!tempPath.empty()) unlink(tempPath.c_str());
    };

    if (!openEntryData(destPath, info.uncompressedSize)) {
        close(fd);
        finishSide();
        return false;
    }
    bool ok = writeEntry(fd, destPath, entryName.c_str());
    if (!closeEntryData(entryName.c_str(), ok)) ok = false;
    // Only a whole entry gets its mode: one that failed keeps the owner-only
    // mode it was made with.
    if (ok && !sideFile) {
        // Never set-user-id or set-group-id: the archive is outside input.
        fchmod(fd, platform::ConfinedPaths::extractedMode(static_cast<mode_t>(effectiveMode)));
    }
    if (!sideFile && close(fd) != 0 && ok) {
        UZLOG(50, "Failed to write %s: %s", destPath.c_str(), errorText().c_str());
        ok = false;
    }
    sendEvent(3, 0, entryName.c_str(), destPath.c_str(), false);

    if (sideFile) {
        if (ok) {
            int targetFolder = openFolder(targetParts, targetParts.size() - 1);
            int target = targetFolder < 0 ? -1
                                          : openat(targetFolder, targetParts.back().c_str(),
                                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            std::string reason;
            if (target < 0) reason = errorText();
            // A file this extraction did not write may be a hard link to one
            // outside the destination: its attributes are left alone.
            struct stat st;
            const bool ours = target >= 0 && fstat(target, &st) == 0 && (S_ISDIR(st.st_mode) || wasWritten(target));
            int rc = target < 0 ? platform::AppleDouble::kSystemError
                     : ours     ? platform::AppleDouble::unpack(fd, target, &reason)
                                : platform::AppleDouble::kOk;
            if (target >= 0) close(target);
            if (target >= 0 && !ours) {
                UZLOG(40, "Attributes of %s not applied: its file was not written by this extraction",
                      entryName.c_str());
            } else if (rc == platform::AppleDouble::kUnsupported) {
                UZLOG(40, "Attributes of %s not kept: %s", entryName.c_str(), reason.c_str());
            } else if (rc != platform::AppleDouble::kOk) {
                UZLOG(50, "Failed to apply the side file %s: %s", entryName.c_str(), reason.c_str());
                ok = false;
            }
        }
        close(fd);
        finishSide();
    }
    return ok;
}

bool UnzipHandler::makePendingLinks() {
    for (const auto& link : pendingLinks_) {
        const FileInfo& info = link.second;
        int folder = openFolder(info.relativePath, info.relativePath.size() - 1);
        if (folder >= 0) {
            // Its result does not matter: an entry may already stand there.
            symlinkat(info.linkTarget.c_str(), folder, info.relativePath.back().c_str());
        }
        // Link modes mean nothing here and a mode is never set through a link.
        if (sendEvent(3, 0, info.entryName.c_str(), link.first.c_str(), false) == 1) break;
    }
    return true;
}

bool UnzipHandler::directoryAgrees(const char* zipPath) {
    archivePath_ = zipPath;
    archiveFd_ = ::open(zipPath, O_RDONLY | O_CLOEXEC);
    // What cannot be read at all is left to the ZIP library to say.
    if (archiveFd_ < 0) return true;
    const int64_t maxEntries =
        platform::Settings::instance().getIntClamped(kMaxEntriesKey, kDefaultMaxEntries, 0, INT64_MAX);
    checkDirectory(maxEntries);
    if (directoryResult_ != ZipDirectory::kInconsistent) return true;
    UZLOG(50, "Refused the archive %s: %s", zipPath, directoryWhy_.c_str());
    lastingFailure_ = true;
    closeArchive();
    return false;
}

void UnzipHandler::checkDirectory(int64_t maxEntries) {
    directorySummary_ = ZipDirectory::Summary();
    directoryWhy_.clear();
    directoryResult_ =
        ZipDirectory::check(archiveFd_, static_cast<uint64_t>(maxEntries), directorySummary_, directoryWhy_);
    directoryChecked_ = true;
}

bool UnzipHandler::directoryIsWhole(uint64_t declared, int64_t maxEntries) {
    if (archiveFd_ < 0) archiveFd_ = ::open(archivePath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (archiveFd_ < 0) {
        UZLOG(50, "Failed to read the archive %s: %s", archivePath_.c_str(), errorText().c_str());
        return false;
    }
    // Checked when the archive was opened, unless it could not be read then.
    if (!directoryChecked_) checkDirectory(maxEntries);
    const ZipDirectory::Summary& summary = directorySummary_;
    std::string why = directoryWhy_;
    ZipDirectory::Result result = directoryResult_;
    if (result == ZipDirectory::kTooManyEntries) {
        UZLOG(50, "Refused the archive: it holds more than the limit of %lld entries (its end record declares %llu)",
              static_cast<long long>(maxEntries), static_cast<unsigned long long>(summary.declared));
        exceededLimits_ = true;
        return false;
    }
    // Both must have read the same end record.
    if (result == ZipDirectory::kConsistent && summary.declared != declared) {
        why = "the ZIP library found an end record that declares " + std::to_string(declared) + " entries, not " +
              std::to_string(summary.declared);
        result = ZipDirectory::kInconsistent;
    }
    if (result != ZipDirectory::kConsistent) {
        UZLOG(50, "Refused the archive %s: %s", archivePath_.c_str(), why.c_str());
        lastingFailure_ = true;
        return false;
    }
    return true;
}

bool UnzipHandler::extractAll(const char* destFolder, bool junkPaths, int mode) {
    if (archive_ == nullptr) return false;
    exceededLimits_ = lastingFailure_ = false;
    unzFile archive = static_cast<unzFile>(archive_);
    if (destFolder == nullptr || !createDirectory(destFolder)) {
        UZLOG(50, "Folder creation failed: %s", destFolder ? destFolder : "(null)");
        return false;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(archive, &global) != UNZ_OK || global.number_entry == 0) {
        UZLOG(50, "Failed to get file count.");
        return false;
    }
    const platform::Settings& settings = platform::Settings::instance();
    const int64_t maxEntries = settings.getIntClamped(kMaxEntriesKey, kDefaultMaxEntries, 0, INT64_MAX);
    // Every entry costs the disk something, an empty folder a whole block:
    // an archive of more entries than the cap is refused before any is made.
    if (global.number_entry > static_cast<uint64_t>(maxEntries)) {
        UZLOG(50, "Refused the archive: its %llu entries exceed the limit of %lld entries",
              static_cast<unsigned long long>(global.number_entry), static_cast<long long>(maxEntries));
        exceededLimits_ = true;
        return false;
    }
    // The ZIP library walks only the entries the end record declares.
    if (!directoryIsWhole(global.number_entry, maxEntries)) return false;
    if (unzGoToFirstFile(archive) != UNZ_OK) {
        UZLOG(50, "Failed to go to First File.");
        return false;
    }
    pendingLinks_.clear();
    written_.clear();
    totalBytes_ = 0;
    maxTotalBytes_ = settings.getIntClamped(kMaxTotalBytesKey, kDefaultMaxTotalBytes, 0, INT64_MAX);
    if (callerMaxBytes_ >= 0 && callerMaxBytes_ < maxTotalBytes_) maxTotalBytes_ = callerMaxBytes_;
    bool ok = true;
    int64_t entries = 0;
    for (;;) {
        // The walk that extracts is counted too, whatever the check above
        // found.
        if (++entries > maxEntries) {
            UZLOG(50, "Refused the archive: it holds more than the limit of %lld entries",
                  static_cast<long long>(maxEntries));
            exceededLimits_ = true;
            ok = false;
            break;
        }
        if (!extractCurrentFile(destFolder, junkPaths, mode)) {
            ok = false;
            break;
        }
        const int next = unzGoToNextFile(archive);
        if (next == UNZ_OK) continue;
        // An unreadable directory record is a damaged archive, not its end: the
        // entries after it would silently be missing. Only a count that
        // overflowed (0xffff, no ZIP64 record) is ended by the failed read.
        if (next != UNZ_END_OF_LIST_OF_FILE && global.number_entry != 0xffff) {
            UZLOG(50, "Failed to go to Next File: %d", next);
            ok = false;
        }
        break;
    }
    if (ok) {
        makePendingLinks();
        pendingLinks_.clear();
    }
    closeFolders();
    return ok;
}
