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
    // The handler says why an archive or an entry was refused.
    handler.setLogger(PDMLogger::instance()->get());
    handler.setMaxTotalBytes(extractionLimit());
    int attempts = 0;
    while (attempts < kExtractAttempts) {
        ++attempts;
        if (extractOnce(handler)) return ASSET_STEP_DONE;
        // An entry refused for its size, an archive refused for its
        // directory or end records, an entry whose data is damaged, a file
        // that cannot be made: another attempt would fail the same way.
        if (handler.wouldFailAgain()) break;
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
