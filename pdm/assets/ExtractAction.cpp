/*
 * Runs the extract step on an asset: a null asset, or one that is not a CompressedAssetBase, fails
 * at once; otherwise the asset's own extract result passes through.
 */
#include "pdm/assets/ExtractAction.h"

#include "pdm/assets/CompressedAssetBase.h"

namespace tarvo {
namespace PackageDownloadManager {

uint32_t ExtractAction::execute(AssetBase* asset) {
    CompressedAssetBase* compressed = dynamic_cast<CompressedAssetBase*>(asset);
    if (compressed == nullptr) return ASSET_STEP_FAILED;
    const uint32_t result = compressed->extract();
    // Any result other than failure or call-again counts as done.
    if (result == ASSET_STEP_FAILED) return ASSET_STEP_FAILED;
    if (result == ASSET_STEP_CALL_AGAIN) return ASSET_STEP_CALL_AGAIN;
    return ASSET_STEP_DONE;
}

}  // namespace PackageDownloadManager
}  // namespace tarvo
