/*
 * Reads an asset element into its locations, sequence number, size and actions, then runs those
 * actions across calls. initFromXML checks fields in a fixed order and stops at the first failure
 * with one warning tagged Asset; runNextAction keeps an iterator into the action map, keyed by
 * sequence number, between calls so that a step asking to be called again resumes at that same
 * action.
 */
#include "pdm/assets/AssetBase.h"

#include "pdm/assets/AssetNumbers.h"
#include "pdm/assets/PDMLogger.h"
#include "util/Logger.h"
#include "util/XMLParser.h"

namespace tarvo {
namespace PackageDownloadManager {

namespace {

const char kTag[] = "Asset";

// location := base + the relative text when the relative element is there,
// else the absolute text as written. False when neither element is there.
bool readLocation(XMLParser& parser, const std::string& base, const char* relativeQuery, const char* absoluteQuery,
                  std::string& location) {
    std::string text;
    if (parser.stringValueForXQuery(relativeQuery, text)) {
        location = base + text;
        return true;
    }
    if (parser.stringValueForXQuery(absoluteQuery, text)) {
        location = text;
        return true;
    }
    return false;
}

}  // namespace

uint32_t AssetBase::getSequenceNumber() {
    return sequenceNumber;
}

const std::string& AssetBase::getAssetPath() {
    return assetPath;
}

const std::string& AssetBase::getValidationDataPath() {
    return validationDataPath;
}

ExtractionPaths* AssetBase::getExtractionPaths() {
    return &extractionPaths;
}

void AssetBase::setExtractionPaths(const std::string& packagePath, const std::string& targetFolder) {
    extractionPaths.packagePath = packagePath;
    extractionPaths.targetFolder = targetFolder;
}

AssetBase::~AssetBase() = default;

bool AssetBase::initFromXML(const std::string& xml) {
    quil::Logger* log = PDMLogger::instance()->get();
    XMLParser parser;
    if (!parser.initWithXMLString(xml)) {
        if (log) log->warn(kTag, "Could not initialize the asset xml.");
        return false;
    }
    // Validation data is read before the asset path, so an element lacking both reports only the
    // validation-data warning.
    if (!readLocation(parser, baseUrl, "//asset/validation_data_rel_url", "//asset/validation_data",
                      validationDataPath)) {
        if (log) log->warn(kTag, "Neither relative nor absolute Validation data not found for asset.");
        return false;
    }
    if (!readLocation(parser, baseUrl, "//asset/asset_rel_path", "//asset/asset_path", assetPath)) {
        if (log) log->warn(kTag, "Neither relative nor absolute Asset path not found for asset.");
        return false;
    }

    std::string text;
    if (!parser.stringValueForXQuery("//asset/sequence_no", text)) {
        if (log) log->warn(kTag, "Sequence number is not found or is invalid");
        return false;
    }
    uint32_t number = 0;
    // A number beyond the field's range is refused rather than wrapped.
    if (!parseSequenceNumber(text, number) || number == 0) {
        if (log) log->warn(kTag, "Sequence number (%s) is invalid", text.c_str());
        return false;
    }
    sequenceNumber = number;

    if (!parser.stringValueForXQuery("//asset/asset_size", text)) {
        if (log) log->warn(kTag, "Asset size not specified for asset");
        return false;
    }
    int64_t size = 0;
    // Negative or overflowing sizes would turn into huge unsigned sizes later.
    if (!parseAssetSize(text, size) || size == 0) {
        if (log) log->warn(kTag, "Specified asset size (%s) is invalid", text.c_str());
        return false;
    }
    assetSize = size;

    unsigned count = 0;
    TVNodeList list = parser.getNodeListForXQuery("//asset/actions/action", &count);
    for (unsigned i = 0; i < count; ++i) {
        std::string actionXml;
        std::unique_ptr<ActionBase> action;
        if (parser.getNodeXMLStringOfNode(parser.getNodeAtIndexFromNodeList(list, static_cast<int>(i)), actionXml)) {
            action = actionFactory.create(actionXml);
        }
        // Fields set above stay set on this failure; only the actions are undone.
        if (!action) {
            if (log) log->warn(kTag, "Actions specified for asset are invalid");
            // Clearing the map invalidates nextAction, so cursorValid is reset to make the next
            // runNextAction start from begin().
            actions.clear();
            cursorValid = false;
            return false;
        }
        const uint32_t key = action->getSequenceNumber();
        // Keying by sequence number makes actions run in ascending order; a later action with the
        // same number replaces the earlier one.
        actions[key] = std::move(action);
    }
    return true;
}

uint32_t AssetBase::runNextAction(uint32_t* outActionType, uint32_t* outErrorCode) {
    // With no cursor kept, on the first call or after a failure, the walk starts from the first
    // action.
    if (!cursorValid) {
        nextAction = actions.begin();
        cursorValid = true;
    }
    while (nextAction != actions.end()) {
        ActionBase* action = nextAction->second.get();
        const uint32_t result = action->execute(this);
        // The type is reported for every result, call-again included.
        if (outActionType) *outActionType = static_cast<uint32_t>(action->getType());
        // Returning without moving nextAction makes the next call rerun this same action.
        if (result == ASSET_STEP_CALL_AGAIN) return ASSET_STEP_CALL_AGAIN;
        if (result == ASSET_STEP_FAILED) {
            if (outErrorCode) *outErrorCode = static_cast<uint32_t>(action->getErrorCode());
            cursorValid = false;
            return ASSET_STEP_FAILED;
        }
        // Only an actual ASSET_STEP_DONE reports the error code; any other unlisted result still
        // advances, but without reporting one.
        if (result == ASSET_STEP_DONE && outErrorCode) {
            *outErrorCode = static_cast<uint32_t>(action->getErrorCode());
        }
        ++nextAction;
    }
    // With no actions, or once all are done, the cursor sits at end, so later calls return done
    // without rerunning anything.
    return ASSET_STEP_DONE;
}

}  // namespace PackageDownloadManager
}  // namespace tarvo
