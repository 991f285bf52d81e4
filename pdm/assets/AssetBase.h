// An asset: one downloadable item of a package manifest. It says where its
// file and its validation data are fetched from, how large the file is,
// where the downloaded file lies and where it is unpacked, and which actions
// run on it after the download. Assets are made only by AssetFactory from
// one asset element of a manifest:
//
//   <asset>
//     <asset_type>ZIP</asset_type>          required: BINARY, ZIP or DMG
//     <validation_data_rel_url>v</...>      base URL + v, or else
//     <validation_data>url</...>            url as written
//     <asset_rel_path>a</asset_rel_path>    base URL + a, or else
//     <asset_path>url</asset_path>          url as written
//     <sequence_no>1</sequence_no>          required; decimal, not 0
//     <asset_size>1234</asset_size>         required; bytes, not 0
//     <actions><action>...</action></actions>   optional (ActionBase.h)
//   </asset>
//
// The base URL is joined to a relative location exactly as written, with no
// "/" put between them.
//
// Thread safety: one thread at a time (the package download's manager
// thread, under its instance lock).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "pdm/assets/ActionBase.h"
#include "pdm/assets/ActionFactory.h"

namespace tarvo {
namespace PackageDownloadManager {

// Type codes of assets.
enum AssetTypeCode : int32_t {
    ASSET_TYPE_BINARY = 2,
    ASSET_TYPE_DMG = 3,
    ASSET_TYPE_ZIP = 4,
};

// Where the downloaded file lies and the folder it is unpacked or copied
// into; both empty until the download workflow sets them.
struct ExtractionPaths {
    std::string packagePath;
    std::string targetFolder;
};

class AssetBase {
public:
    AssetBase(const AssetBase&) = delete;
    AssetBase& operator=(const AssetBase&) = delete;

    // From sequence_no; never 0 in an asset the factory made.
    virtual uint32_t getSequenceNumber();
    // Where the asset's file is fetched from.
    virtual const std::string& getAssetPath();
    // Where the asset's validation data is fetched from.
    virtual const std::string& getValidationDataPath();
    // Reads the asset element given as XML text, including its actions. False,
    // with a log line, for an element that is not XML or lacks or spoils a
    // required value or holds an invalid action; the fields read before the
    // failure keep their values and no action is kept.
    virtual bool initFromXML(const std::string& xml);
    // The asset's own pair of paths (not a copy); valid while the asset lives.
    virtual ExtractionPaths* getExtractionPaths();
    virtual void setExtractionPaths(const std::string& packagePath, const std::string& targetFolder);
    // Destroys the actions.
    virtual ~AssetBase();
    // Runs the actions in ascending sequence-number order, from where the
    // previous call stopped. ASSET_STEP_DONE when every action has run (or
    // there is none; later calls answer the same at once);
    // ASSET_STEP_CALL_AGAIN when an action asked to stop (the next call runs
    // it again); ASSET_STEP_FAILED when an action failed (the next call
    // starts again from the first action). *outActionType receives the type
    // code of the last action run; *outErrorCode the error code of the last
    // action that finished or failed. Either pointer may be null.
    virtual uint32_t runNextAction(uint32_t* outActionType, uint32_t* outErrorCode);

    // Expected size of the asset's file in bytes; never 0 (nor negative) in
    // an asset the factory made.
    int64_t getAssetSize() const { return assetSize; }
    // Prefix of the relative locations; set before initFromXML.
    void setBaseUrl(const std::string& url) { baseUrl = url; }

protected:
    explicit AssetBase(int32_t typeCode_) : typeCode(typeCode_) {}

    uint32_t sequenceNumber = 0;
    std::map<uint32_t, std::unique_ptr<ActionBase>> actions;
    // The action runNextAction runs next; meaningful only while cursorValid.
    std::map<uint32_t, std::unique_ptr<ActionBase>>::iterator nextAction;
    bool cursorValid = false;
    int32_t typeCode;
    std::string baseUrl;
    std::string assetPath;
    std::string validationDataPath;
    int64_t assetSize = 0;
    ActionFactory actionFactory;
    ExtractionPaths extractionPaths;
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
