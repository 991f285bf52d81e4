// Feeds untrusted asset and action elements (they arrive in the downloaded
// package manifest) to the asset and action factories, and runs the actions
// of every asset that is made on a BINARY asset's terms (no file is touched:
// extract refuses assets that are not compressed). Nothing may crash,
// overflow or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pdm/assets/ActionFactory.h"
#include "pdm/assets/AssetFactory.h"
#include "pdm/assets/BinaryAsset.h"

using namespace tarvo::PackageDownloadManager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    AssetFactory assets;
    std::unique_ptr<AssetBase> asset = assets.create(text, "https://cdn.example/base/");
    if (asset) {
        asset->getSequenceNumber();
        asset->getAssetSize();
        asset->getAssetPath();
        asset->getValidationDataPath();
    }

    // The same text read as a BINARY asset, so that its actions run without
    // touching any file.
    BinaryAsset binary;
    binary.setBaseUrl("b/");
    if (binary.initFromXML(text)) {
        uint32_t type = 0, error = 0;
        for (int i = 0; i < 4; ++i) binary.runNextAction(&type, &error);
    }

    ActionFactory actions;
    std::unique_ptr<ActionBase> action = actions.create(text);
    if (action) {
        action->getSequenceNumber();
        action->getErrorCode();
        action->execute(&binary);
    }
    return 0;
}
