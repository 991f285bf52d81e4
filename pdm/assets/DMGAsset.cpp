#include "pdm/assets/DMGAsset.h"

#include "pdm/assets/PDMLogger.h"
#include "util/FileUtils.h"
#include "util/SpecialFolderId.h"
#include "util/StringUtils.h"

namespace tarvo {
namespace PackageDownloadManager {

namespace {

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
    const bool attached = FileUtils::mountDiskImage(paths->packagePath, mountPoint, at, 1, here, log);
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
    // is the earlier mount point, not the fresh one.
    return copyFolder(mountedAt, paths->targetFolder) ? ASSET_STEP_DONE : ASSET_STEP_FAILED;
}

}  // namespace PackageDownloadManager
}  // namespace tarvo
