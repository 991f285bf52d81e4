// A disk-image asset (asset_type "DMG"): the image is attached read-only at a
// fresh mount point under the temporary folder, its volume is copied into the
// target folder (the volume's contents become the target folder's contents),
// and the image is detached when the asset is destroyed. Attaching applies
// the rules for outside archives (platform::DiskImages): nothing outside the
// mount point, no links followed, no set-id bits; the copy copies links as
// links and never follows them.
//
// Thread safety: one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "pdm/assets/CompressedAssetBase.h"

namespace tarvo {
namespace PackageDownloadManager {

class DMGAsset : public CompressedAssetBase {
public:
    DMGAsset() : CompressedAssetBase(ASSET_TYPE_DMG) {}
    // Detaches the image when extract attached it.
    ~DMGAsset() override;

    // Attaches packagePath at "/tmp/" + a new GUID, under the asset's cap on
    // the bytes unpacked (extractionLimit), and copies the volume to
    // targetFolder when what the copy writes (every name of a file at its
    // full size) fits that cap and the free space there. An existing empty
    // target folder is replaced; an existing non-empty one (or a file there)
    // makes the copy fail. ASSET_STEP_DONE when the copy succeeded;
    // ASSET_STEP_FAILED when the image could not be attached or the copy
    // failed (the image then stays attached until the asset is destroyed).
    uint32_t extract() override;

protected:
    // An attachment is held for the destructor to detach.
    bool mounted = false;
    // The last attach made the attachment (false: it found the image
    // attached already).
    bool mountedHere = true;
    // Where the held attachment is.
    std::string mountedAt;
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
