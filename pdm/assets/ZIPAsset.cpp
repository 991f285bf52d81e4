#include "pdm/assets/ZIPAsset.h"

#include "pdm/assets/PDMLogger.h"
#include "util/Logger.h"
#include "util/UnzipHandler.h"

namespace tarvo {
namespace PackageDownloadManager {

ZIPAsset::~ZIPAsset() = default;

bool ZIPAsset::extractOnce(UnzipHandler& handler) {
    const ExtractionPaths* paths = getExtractionPaths();
    // Mode -1: the permissions stored in the archive (without set-id bits).
    return handler.extract(paths->packagePath.c_str(), paths->targetFolder.c_str(), false, -1);
}

uint32_t ZIPAsset::extract() {
    UnzipHandler handler;
    handler.setMaxTotalBytes(extractionLimit());
    int attempts = 0;
    while (attempts < kExtractAttempts) {
        ++attempts;
        if (extractOnce(handler)) return ASSET_STEP_DONE;
        // An entry refused for its size would be refused again.
        if (handler.exceededLimits()) break;
    }
    if (quil::Logger* log = PDMLogger::instance()->get()) {
        log->warn("ZIPAsset", "Error in unZip even after %d attempts. Source Package to unzip was: %s", attempts,
                  getExtractionPaths()->packagePath.c_str());
        log->warn("ZIPAsset", "Error in creating the process for extraction.");
    }
    return ASSET_STEP_FAILED;
}

}  // namespace PackageDownloadManager
}  // namespace tarvo
