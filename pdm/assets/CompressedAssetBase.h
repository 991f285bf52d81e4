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
    // Settings key of the most bytes a ZIP or disk-image asset may unpack to.
    static const char kMaxExtractedBytesKey[];  // "assets.max_extracted_bytes"
    // Without that key, the cap is this many times the asset's declared
    // size: an archive of a few megabytes cannot fill the disk.
    static constexpr int64_t kExpansionFactor = 8;

    // Unpacks packagePath into targetFolder: ASSET_STEP_DONE or
    // ASSET_STEP_FAILED (ASSET_STEP_CALL_AGAIN is allowed by the contract but
    // neither kind uses it). Called by the action "extract".
    virtual uint32_t extract() = 0;

    // The most bytes this asset may unpack to (see above); negative when it
    // has no cap of its own (no declared size and no setting), leaving only
    // the caps of the archive and image layers.
    int64_t extractionLimit() const;

protected:
    explicit CompressedAssetBase(int32_t typeCode_) : AssetBase(typeCode_) {}
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
