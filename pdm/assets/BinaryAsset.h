// An asset that is only downloaded, never unpacked (asset_type "BINARY").
//
// Thread safety: one thread at a time.
#pragma once

#include "pdm/assets/AssetBase.h"

namespace tarvo {
namespace PackageDownloadManager {

class BinaryAsset : public AssetBase {
public:
    BinaryAsset() : AssetBase(ASSET_TYPE_BINARY) {}
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
