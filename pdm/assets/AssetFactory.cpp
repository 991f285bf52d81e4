/*
 * Picks the asset kind from the element's asset_type, gives it the base URL and lets it read the
 * rest of the element, returning null on any failure.
 */
#include "pdm/assets/AssetFactory.h"

#include "pdm/assets/BinaryAsset.h"
#include "pdm/assets/DMGAsset.h"
#include "pdm/assets/PDMLogger.h"
#include "pdm/assets/ZIPAsset.h"
#include "util/Logger.h"
#include "util/XMLParser.h"

namespace tarvo {
namespace PackageDownloadManager {

namespace {
const char kTag[] = "AssetFactory";
}

AssetFactory::~AssetFactory() = default;

std::unique_ptr<AssetBase> AssetFactory::create(const std::string& assetXml, const std::string& baseUrl) {
    XMLParser parser;
    // Text that is not XML or has no asset_type gives null without any log line.
    if (!parser.initWithXMLString(assetXml)) return nullptr;
    std::string type;
    if (!parser.stringValueForXQuery("//asset/asset_type", type)) return nullptr;

    // The logger may be null, so every log call is guarded.
    quil::Logger* log = PDMLogger::instance()->get();
    std::unique_ptr<AssetBase> asset;
    if (type == "BINARY") {
        asset.reset(new BinaryAsset());
    } else if (type == "ZIP") {
        asset.reset(new ZIPAsset());
    } else if (type == "DMG") {
        asset.reset(new DMGAsset());
    } else {
        if (log) log->warn(kTag, "The type %s does not correspond to any asset type", type.c_str());
        return nullptr;
    }
    // Set before initFromXML, which joins it to the relative locations as it reads them.
    asset->setBaseUrl(baseUrl);
    if (!asset->initFromXML(assetXml)) {
        if (log) log->warn(kTag, "The asset initialization failed");
        // Returning null here destroys the partly read asset.
        return nullptr;
    }
    return asset;
}

}  // namespace PackageDownloadManager
}  // namespace tarvo
