// Makes an asset from one asset element of a package manifest (format in
// AssetBase.h); the only way assets are made.
//
// Thread safety: no state; one call at a time per factory is enough.
#pragma once

#include <memory>
#include <string>

#include "pdm/assets/AssetBase.h"

namespace tarvo {
namespace PackageDownloadManager {

class AssetFactory {
public:
    AssetFactory() = default;
    virtual ~AssetFactory();

    // The asset of the kind asset_type names (BinaryAsset, ZIPAsset or
    // DMGAsset), read from assetXml with baseUrl as the prefix of its
    // relative locations; owned by the caller. Null for text that is not
    // XML, a missing or unknown asset_type (compared exactly), or an element
    // the asset cannot be read from.
    virtual std::unique_ptr<AssetBase> create(const std::string& assetXml, const std::string& baseUrl);
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
