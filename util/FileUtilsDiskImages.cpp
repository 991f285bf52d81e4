// FileUtils: attaching and detaching disk images through the platform's
// disk-image layer.
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/DiskImages.h"
#include "util/FileUtils.h"
#include "util/LibraryLog.h"

namespace {

const char kComponent[] = "FileUtils";

// The path as the platform would standardise it: the real path when it
// exists.
std::string standardised(const std::string& path) {
    // realpath fails for a path that does not exist or cannot be resolved; the text is then
    // compared as given.
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

}  // namespace

// Attaches imagePath at mountPoint and passes maxBytes to the attach. If the attach fails for any
// reason, the method looks through the platform's current attachments for the same image, compares
// resolved paths, and reports that image's existing mount point with mountedHere set to false. It
// returns true only when mountedAt ends up non-empty.
bool FileUtils::mountDiskImage(const std::string& imagePath, const std::string& mountPoint, std::string& mountedAt, int,
                               bool& mountedHere, quil::Logger* logger, int64_t maxBytes) {
    std::string why;
    const int attached = platform::DiskImages::attach(imagePath, mountPoint, &why, maxBytes);
    if (attached == platform::DiskImages::kOk) {
        mountedAt = mountPoint;
        mountedHere = true;
        return true;
    }
    // Found attached elsewhere is no error of the image; anything else is
    // worth its reason.
    if (attached != platform::DiskImages::kAlreadyAttached) {
        utilLibraryLog(logger, 50, kComponent, "Error Failed to attach the disk image %s: %s", imagePath.c_str(),
                       why.c_str());
    }
    utilLibraryLog(logger, 50, kComponent, "NOTE Failed to mount the package dmg. checking if already mounted...");
    // Cleared first, so a failed search leaves mountedAt empty instead of holding the caller's old
    // text.
    mountedAt.clear();
    std::vector<platform::DiskImages::Attachment> attachments;
    if (platform::DiskImages::info(attachments) != platform::DiskImages::kOk) {
        utilLibraryLog(logger, 50, kComponent, "Error Failed to find the already mounted location ....");
        return false;
    }
    // Both sides are resolved, so dir/./x.dmg matches an attachment recorded as dir/x.dmg.
    const std::string image = standardised(imagePath);
    for (const platform::DiskImages::Attachment& a : attachments) {
        // Attachments with no mount point are skipped, and the first match wins.
        if (standardised(a.imagePath) == image && !a.mountPoint.empty()) {
            mountedAt = a.mountPoint;
            mountedHere = false;
            break;
        }
    }
    return !mountedAt.empty();
}

// Any status other than kOk is logged and returns false, for example detaching a point that is no
// longer attached.
bool FileUtils::unmountDiskImage(const std::string& mountPoint, quil::Logger* logger) {
    if (platform::DiskImages::detach(mountPoint) != platform::DiskImages::kOk) {
        utilLibraryLog(logger, 50, kComponent, "Error Failed to unmount");
        return false;
    }
    return true;
}
