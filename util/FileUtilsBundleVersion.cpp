// FileUtils: the version of a library, read from the information property
// list embedded in its own file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/PropertyList.h"
#include "util/ExecutableHeaderReader.h"
#include "util/FileUtils.h"
#include "util/LibraryLog.h"
#include "util/StringUtils.h"

namespace {

// Every log line written here carries this component name after its level, which is what the tests
// match as "30 FileUtils:" or "50 FileUtils:".
const char kComponent[] = "FileUtils";

// The file mapped read-only; released on every path.
class MappedFile {
public:
    MappedFile() = default;
    // data_ is set only after a successful mmap, so unmapping uses the mapped size, while the
    // descriptor is closed even when fstat or mmap failed; the early returns in map therefore leak
    // nothing.
    ~MappedFile() {
        if (data_ != nullptr) munmap(data_, size_);
        if (fd_ >= 0) close(fd_);
    }
    // A copy would unmap and close the same mapping and descriptor twice.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Logs as the version readers do and returns false on failure.
    bool map(const std::string& path, quil::Logger* logger) {
        // O_NONBLOCK keeps opening a FIFO from blocking; such a file is then refused by the
        // S_ISREG check. O_CLOEXEC keeps the descriptor out of child processes.
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) {
            utilLibraryLog(logger, 50, kComponent, "Error Failed open the dylib %s while getting its version",
                           path.c_str());
            return false;
        }
        struct stat st;
        if (fstat(fd_, &st) != 0) {
            utilLibraryLog(logger, 50, kComponent, "Error Failed to fstat file '%s' while getting its version",
                           path.c_str());
            return false;
        }
        // Non-regular files and empty files never reach mmap and are reported as a map failure, so
        // an empty file logs "Failed map the dylib".
        void* data = S_ISREG(st.st_mode) && st.st_size > 0
                         ? mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd_, 0)
                         : MAP_FAILED;
        if (data == MAP_FAILED) {
            utilLibraryLog(logger, 50, kComponent, "Error Failed map the dylib %s while getting its version",
                           path.c_str());
            return false;
        }
        data_ = data;
        size_ = static_cast<size_t>(st.st_size);
        return true;
    }

    // The pointer is valid only while this object lives.
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(data_); }
    size_t size() const { return size_; }

private:
    int fd_ = -1;
    void* data_ = nullptr;
    size_t size_ = 0;
};

// Parses the embedded list and reads its CFBundleVersion into version.
bool versionFromList(const unsigned char* data, size_t offset, size_t length, int version[4]) {
    // Precondition: offset + length lies within the mapped bytes; the header reader's find
    // functions supply both values. The parse error text is discarded.
    std::string error;
    std::unique_ptr<platform::PropertyList> list =
        platform::PropertyList::parse(std::string(reinterpret_cast<const char*>(data) + offset, length), error);
    std::string text;
    // False when the text does not parse, when its root is not a dictionary, or when
    // CFBundleVersion cannot be read as a string; version is then left untouched.
    if (!list || list->type != platform::PropertyList::kDictionary || !list->stringForKey("CFBundleVersion", text)) {
        return false;
    }
    // Parts missing from the text keep the caller's values: "5.10.1" sets the first three parts
    // and leaves the fourth as it was.
    utilParseVersion(text, version);
    return true;
}

}  // namespace

bool FileUtils::GetDynamicLibraryVersion(const std::string& path, int version[4], quil::Logger* logger) {
    // The inner block unmaps and closes the file before the universal reader maps it again, so the
    // file is never mapped twice at once.
    bool found = false;
    {
        MappedFile file;
        if (!file.map(path, logger)) return false;
        uint32_t magic = ExecutableHeaderReader::firstWord(file.bytes(), file.size());
        if (ExecutableHeaderReader::isUniversal(magic)) {
            utilLibraryLog(logger, 30, kComponent,
                           "Dynamic library is universal so calling the "
                           "GetUniversalDynamicLibraryVersion method");
        } else {
            size_t offset = 0, length = 0;
            bool located = false;
            // Only 32-bit thin Mach-O files are read here. A thin 64-bit file matches neither
            // branch, so located stays false and the failure is logged.
            if (ExecutableHeaderReader::isThin32(magic)) {
                located = ExecutableHeaderReader::findThinInfoPlist(file.bytes(), file.size(), offset, length);
            } else if (ExecutableHeaderReader::isElf(file.bytes(), file.size())) {
                located = ExecutableHeaderReader::findElfInfoPlist(file.bytes(), file.size(), offset, length);
            }
            // versionFromList runs only when a section was located, so version stays untouched on
            // every failure.
            found = located && versionFromList(file.bytes(), offset, length, version);
            if (found) {
                utilLibraryLog(logger, 30, kComponent, "Version for the dylib %s successfully obtained", path.c_str());
            } else {
                // The text, including the two spaces before "version", is what the tests match.
                utilLibraryLog(logger, 50, kComponent, "Error Failed to get the dylib %s  version", path.c_str());
            }
            return found;
        }
    }
    // Reached only for universal files, after the mapping above has been released.
    return GetUniversalDynamicLibraryVersion(path, version, logger);
}

bool FileUtils::GetUniversalDynamicLibraryVersion(const std::string& path, int version[4], quil::Logger* logger) {
    MappedFile file;
    if (!file.map(path, logger)) return false;
    size_t offset = 0, length = 0;
    // findUniversalInfoPlist does its own logging of the slice and its load commands, and per the
    // header accepts only a file whose first slice is 64-bit.
    return ExecutableHeaderReader::findUniversalInfoPlist(file.bytes(), file.size(), offset, length, logger) &&
           versionFromList(file.bytes(), offset, length, version);
}
