// An asset that is unpacked into its target folder after the download: a ZIP
// archive (ZIPAsset) or a disk image (DMGAsset). Both work on the pair of
// paths the download workflow set with AssetBase::setExtractionPaths.
//
// Thread safety: one thread at a time.
#pragma once

#include <cstdint>

#include "pdm/assets/AssetBase.h"

namespace tarvo {
namespace PackageDownloadManager {

class CompressedAssetBase : public AssetBase {
public:
    // Unpacks packagePath into targetFolder: ASSET_STEP_DONE or
    // ASSET_STEP_FAILED (ASSET_STEP_CALL_AGAIN is allowed by the contract but
    // neither kind uses it). Called by the action "extract".
    virtual uint32_t extract() = 0;

protected:
    explicit CompressedAssetBase(int32_t typeCode_) : AssetBase(typeCode_) {}
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
