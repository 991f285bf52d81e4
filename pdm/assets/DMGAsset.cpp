#include "pdm/assets/DMGAsset.h"

#include <sys/stat.h>

#include "pdm/assets/PDMLogger.h"
#include "platform/FileManager.h"
#include "platform/VolumeSpace.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/SpecialFolderId.h"
#include "util/StringUtils.h"

namespace tarvo {
namespace PackageDownloadManager {

namespace {

// The bytes the files below `folder` hold (links not followed): what a copy
// writes, so every name of a file with several (hard links) counts in full.
uint64_t bytesBelow(const std::string& folder) {
    uint64_t total = 0;
    platform::FileManager::enumerate(folder, [&](const std::string& relative, bool isFolder) {
        struct stat st;
        if (!isFolder && lstat((folder + "/" + relative).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            total += static_cast<uint64_t>(st.st_size);
        }
        return true;
    });
    return total;
}

// True when the copy of `source` fits the asset's extraction limit (`limit`,
// negative: none) and the free space at `destination`; logged otherwise.
bool copyFits(const std::string& source, const std::string& destination, int64_t limit) {
    const uint64_t needed = bytesBelow(source);
    quil::Logger* log = PDMLogger::instance()->get();
    if (limit >= 0 && needed > static_cast<uint64_t>(limit)) {
        if (log) {
            log->warn("DMGAsset", "The image holds %llu bytes, more than the asset's extraction limit of %lld bytes",
                      static_cast<unsigned long long>(needed), static_cast<long long>(limit));
        }
        return false;
    }
    uint64_t free = 0;
    // When the free space cannot be told, the copy itself finds out.
    if (!platform::VolumeSpace::freeBytes(destination, free)) return true;
    if (needed <= free) return true;
    if (log) {
        log->warn("DMGAsset", "The image holds %llu bytes but only %llu bytes are free at %s",
                  static_cast<unsigned long long>(needed), static_cast<unsigned long long>(free), destination.c_str());
    }
    return false;
}

// Makes destination a copy of the folder source (its contents, not the
// folder inside it). An empty folder at destination is replaced; anything
// else there makes the copy fail.
bool copyFolder(const std::string& source, const std::string& destination) {
    bool isFolder = false;
    if (!FileUtils::pathExistsWithType(source, isFolder) || !isFolder) return false;
    isFolder = false;
    if (FileUtils::pathExistsWithType(destination, isFolder) && isFolder) {
        // Not recursive: a folder that holds anything is kept, and the copy
        // below then fails rather than mixing old and new files.
        FileUtils::deleteDirectory(destination, false, false, nullptr, true);
    }
    return FileUtils::copyFile(source, destination, false);
}

}  // namespace

DMGAsset::~DMGAsset() {
    if (mounted) FileUtils::unmountDiskImage(mountedAt, PDMLogger::instance()->get());
}

uint32_t DMGAsset::extract() {
    std::string mountPoint;
    std::string guid;
    if (!FileUtils::getSpecialFolderPath(kSpecialFolderTemporary, mountPoint) || !utilCreateGUID(guid) ||
        !FileUtils::appendPathComponent(mountPoint, guid)) {
        return ASSET_STEP_FAILED;
    }
    const ExtractionPaths* paths = getExtractionPaths();
    std::string at;
    bool here = true;
    // The disk-image layer says why an image was refused.
    quil::Logger* log = PDMLogger::instance()->get();
    const bool attached =
        FileUtils::mountDiskImage(paths->packagePath, mountPoint, at, 1, here, log, extractionLimit());
    if (!attached) {
        // An attachment held from an earlier call stays held for the
        // destructor.
        return ASSET_STEP_FAILED;
    }
    if (mounted && at != mountedAt) FileUtils::unmountDiskImage(mountedAt, log);
    mounted = true;
    mountedHere = here;
    mountedAt = at;
    // Copy from where the image really is: when it was attached already, that
    // is the earlier mount point, not the fresh one (attached under another
    // cap, perhaps). What the copy writes is counted before it starts.
    if (!copyFits(mountedAt, paths->targetFolder, extractionLimit())) return ASSET_STEP_FAILED;
    return copyFolder(mountedAt, paths->targetFolder) ? ASSET_STEP_DONE : ASSET_STEP_FAILED;
}

}  // namespace PackageDownloadManager
}  // namespace tarvo
