// The action "extract": unpacks a compressed asset (a ZIP archive or a disk
// image) into the asset's target folder through CompressedAssetBase::extract.
// An asset that is only downloaded (BinaryAsset) cannot be extracted.
//
// Thread safety: one thread at a time.
#pragma once

#include "pdm/assets/ActionBase.h"

namespace tarvo {
namespace PackageDownloadManager {

class ExtractAction : public ActionBase {
public:
    ExtractAction() : ActionBase(ACTION_TYPE_EXTRACT) {}

    // ASSET_STEP_FAILED for no asset or an asset that is not compressed;
    // otherwise the result of its extract (ASSET_STEP_DONE,
    // ASSET_STEP_CALL_AGAIN or ASSET_STEP_FAILED).
    uint32_t execute(AssetBase* asset) override;
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
