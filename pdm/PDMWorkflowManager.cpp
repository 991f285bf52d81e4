/*
 * Carries out one workflow state per execute call on a package download instance, storing the
 * state number and instance for its helpers, so those helpers only work within an execute call.
 * The download states are polled: each call moves the file downloader one step and finishes the
 * state when the file is complete. stateDone records what a state produced in the instance data
 * and advances the instance cursor, which is how later states find the manifest path, the asset,
 * its URL, file name and validator. Failures end the download through reportStatus with a
 * non-retryable code, or through mapDownloadError for engine errors.
 */
#include "pdm/PDMWorkflowManager.h"

#include "pdm/PDMInstance.h"
#include "pdm/PDMLog.h"
#include "util/FileUtils.h"
#include "util/XMLParser.h"

namespace tarvo {
namespace PackageDownloadManager {

namespace {

// Tag put first on this file's warn and error lines.
const char kTag[] = "PackageDownloadManager";
const char kManifestName[] = "manifest.xml";
const char kValidationName[] = "validation.xml";
// The engine clamps its segment size to this range; validation data cut in
// other segments could never match the engine's segments.
const uint32_t kMinSegmentSize = 0x10000;
const uint32_t kMaxSegmentSize = 0x400000;

// Drops the last extension for log lines: "pkg.zip" gives "pkg", "a.b.zip" gives "a.b", a name
// with no dot is returned whole.
std::string withoutExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

void PDMWorkflowManager::execute(int state, PDMInstance* instance_) {
    // Stored before the null check so stateDone and the download helpers act on this state.
    currentState = state;
    instance = instance_;
    if (!instance) {
        PDM_ERROR(kTag, "assetDownloadManager parameter is null.");
        return;
    }
    switch (state) {
        // The three download states share one path; startDownload picks the URL and file name by
        // currentState.
        case DOWNLOAD_ASSET_MANIFEST:
        case DOWNLOAD_ASSET_VALIDATION:
        case DOWNLOAD_ASSET:
            downloadState();
            break;
        case PARSE_ASSET_MANIFEST:
            parseManifest();
            break;
        case PARSE_ASSET_VALIDATION:
            parseValidationData();
            break;
        case CHECK_ASSET_PRESENT:
            checkAssetPresent();
            break;
        case VALIDATE_ASSET_SIGNATURE:
            validateSignature();
            break;
        case EXECUTE_ASSET_ACTIONS:
            executeActions();
            break;
        // stateDone does nothing of its own for END but still advances the cursor.
        case END:
            stateDone();
            break;
        default:
            PDM_WARN(kTag, "Unknown state %d received by PDM workflow Manager", state);
            // Such a state could never finish: end the download instead of
            // leaving the client polling for ever.
            instance->reportStatus(PDMStatus(PDM_STATUS_PACKAGE_INVALID, false, ""), false);
            break;
    }
}

// Each case stores the state's result, and every case then advances the cursor once, so a state
// must call this exactly once when it finishes.
void PDMWorkflowManager::stateDone() {
    PDMInstanceData& data = instance->getData();
    FileDownloader& fd = instance->getFileDownloader();
    switch (currentState) {
        case DOWNLOAD_ASSET_MANIFEST:
            data.manifestPath = data.downloadFolder + "/" + kManifestName;
            // The downloader is cancelled once its file is complete, before the next download
            // state sets it up.
            fd.cancel();
            data.updateProgress(DOWNLOAD_ASSET_MANIFEST, 100, true);
            PDM_TRACE("DOWNLOAD_ASSET_MANIFEST done");
            break;
        case PARSE_ASSET_MANIFEST:
            // The asset URL may still be relative here; parseValidationData resolves it against
            // the base URL.
            data.validationUrl = data.asset->getValidationDataPath();
            data.assetUrl = data.asset->getAssetPath();
            PDM_TRACE("Pasring manifest state done");
            break;
        case DOWNLOAD_ASSET_VALIDATION:
            data.validationPath = data.downloadFolder + "/" + kValidationName;
            fd.cancel();
            data.updateProgress(DOWNLOAD_ASSET_VALIDATION, 100, true);
            PDM_TRACE("DOWNLOAD_ASSET_VALIDATION state done");
            break;
        case PARSE_ASSET_VALIDATION:
            // assetFileName was checked by the state before it finished.
            data.assetPath = data.downloadFolder + "/" + data.assetFileName;
            // Extraction reads the downloaded file and writes into the operation folder.
            data.asset->setExtractionPaths(data.assetPath, data.operationUrl);
            PDM_TRACE("validation parsing done done");
            break;
        case DOWNLOAD_ASSET:
            fd.cancel();
            data.updateProgress(DOWNLOAD_ASSET, 100, true);
            PDM_TRACE("Asset download state done");
            break;
        case VALIDATE_ASSET_SIGNATURE:
            PDM_TRACE("asset signature validation done");
            break;
        case EXECUTE_ASSET_ACTIONS:
            data.updateProgress(EXECUTE_ASSET_ACTIONS, 100, true);
            PDM_TRACE("asset execution state done");
            break;
        default:
            break;
    }
    instance->getCursor().advance();
}

bool PDMWorkflowManager::startDownload() {
    PDMInstanceData& data = instance->getData();
    FileDownloader& fd = instance->getFileDownloader();
    // A copy, so forcing a single stream for the two small files leaves the client's preferences
    // for the asset untouched.
    DLEPrefStruct preferences = data.preferences;
    switch (currentState) {
        case DOWNLOAD_ASSET_MANIFEST:
            if (!fd.init(data.manifestUrl, data.downloadFolder, kManifestName)) return false;
            preferences.singleStreamDownload = true;
            fd.setPreferences(preferences);
            // No byte limit for the manifest or the validation data.
            fd.setMaxBytes(0);
            return true;
        case DOWNLOAD_ASSET_VALIDATION:
            if (!fd.init(data.validationUrl, data.downloadFolder, kValidationName)) return false;
            preferences.singleStreamDownload = true;
            fd.setPreferences(preferences);
            fd.setMaxBytes(0);
            return true;
        default:
            // Every other state downloads the asset: the validator checks its segments, and a byte
            // cap applies only to single-file downloads.
            if (!fd.init(data.assetUrl, data.downloadFolder, data.assetFileName)) return false;
            fd.setPreferences(preferences);
            fd.setValidator(data.validator.get());
            fd.setMaxBytes(data.initiatorType == PDM_INITIATOR_SINGLE_FILE ? data.maxFileBytes : 0);
            return true;
    }
}

// Moves the downloader one step by its state: the setup states start it, READY starts the
// transfer, DOWNLOADING reports progress; false only on a retryable or fatal engine error.
bool PDMWorkflowManager::pollDownload() {
    FileDownloader& fd = instance->getFileDownloader();
    const int state = fd.getState();
    switch (state) {
        case FD_STATE_NEW:
        case FD_STATE_CREATED:
        case FD_STATE_INITIALISED:
            return fd.start();
        case FD_STATE_READY:
            return fd.startDownload();
        case FD_STATE_DOWNLOADING:
            // The downloader's percent is truncated to an int for this state's share of the
            // progress.
            instance->getData().updateProgress(currentState, static_cast<int>(fd.getProgressPercent()), false);
            return true;
        case FD_STATE_RETRYABLE_ERROR:
        case FD_STATE_FATAL_ERROR:
            PDM_WARN(kTag, "Download of %s stopped on an engine error (file downloader state %d)", fd.getUrl().c_str(),
                     state);
            return false;
        case FD_STATE_COMPLETE:
            PDM_TRACE("Download Complete for the file");
            // downloadState sees COMPLETE after this and calls stateDone.
            return true;
        default:
            return true;
    }
}

void PDMWorkflowManager::downloadState() {
    FileDownloader& fd = instance->getFileDownloader();
    // The downloader is set up only on the first call of a download state; later calls just poll
    // it.
    if (!fd.isSetUp()) startDownload();
    if (!pollDownload())
        instance->mapDownloadError();
    else if (fd.getState() == FD_STATE_COMPLETE)
        stateDone();
}

void PDMWorkflowManager::parseManifest() {
    PDMInstanceData& data = instance->getData();
    const PDMStatus failure(PDM_STATUS_PACKAGE_INVALID, false, "");
    XMLParser parser;
    // An inline manifest is parsed from the request's XML; any other type reads the manifest file
    // the previous state downloaded.
    if (data.initiatorType == PDM_INITIATOR_MANIFEST_DATA) {
        if (!parser.initWithXMLString(data.manifestXml)) {
            PDM_ERROR(kTag, "Could not init xml parser with download manifest XML at %s", data.manifestXml.c_str());
            instance->reportStatus(failure, false);
            return;
        }
    } else if (!parser.initWithXMLPath(data.manifestPath)) {
        PDM_ERROR(kTag, "Could not init xml parser with download manifest file at %s", data.manifestPath.c_str());
        instance->reportStatus(failure, false);
        return;
    }
    std::string version;
    if (!parser.stringValueForXQuery("//manifest/version", version)) {
        PDM_ERROR(kTag, "Could not find manifest version");
        instance->reportStatus(failure, false);
        return;
    }
    data.manifestVersion = version;
    // Filled by the query with the number of asset nodes found.
    unsigned count = 0;
    TVNodeList list = parser.getNodeListForXQuery("//manifest/asset_list/asset", &count);
    if (!list || count == 0) {
        PDM_ERROR(kTag, "Could not find the asset info in manifest file");
        instance->reportStatus(failure, false);
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        std::string xml;
        TVNode node = parser.getNodeAtIndexFromNodeList(list, static_cast<int>(i));
        std::unique_ptr<AssetBase> asset;
        // Each asset node's XML goes to the asset factory with the base URL; a node the factory
        // cannot make an asset from fails the whole package.
        if (node && parser.getNodeXMLStringOfNode(node, xml)) asset = data.assetFactory.create(xml, data.assetBaseUrl);
        if (!asset) {
            PDM_ERROR(kTag, "This asset type is not supported");
            instance->reportStatus(failure, false);
            return;
        }
        data.asset = std::move(asset);
        // The manifest's asset size becomes the size reported in progress records.
        data.progress.assetSize = static_cast<uint64_t>(data.asset->getAssetSize());
    }
    stateDone();
}

void PDMWorkflowManager::parseValidationData() {
    PDMInstanceData& data = instance->getData();
    const PDMStatus failure(PDM_STATUS_PACKAGE_INVALID, false, "");
    // The file downloader must not hold the validator deleted here.
    instance->getFileDownloader().setValidator(nullptr);
    data.validator.reset();
    if (!data.asset) {
        PDM_ERROR(kTag, "asset parameter is null.");
        instance->reportStatus(failure, false);
        return;
    }
    std::unique_ptr<ValidatorBase> validator(data.validatorFactory.initialize(data.validationPath));
    if (!validator) {
        PDM_WARN(kTag, "Validation data for asset sequence number %u could not be initialized",
                 data.asset->getSequenceNumber());
        instance->reportStatus(failure, false);
        return;
    }
    // A manifest size one byte off, as in the package test, fails here.
    if (validator->getTotalSize() != static_cast<uint64_t>(data.asset->getAssetSize())) {
        PDM_ERROR(kTag, "The size of asset does not match with the size in the validator");
        instance->reportStatus(failure, false);
        return;
    }
    const uint32_t segmentSize = validator->getSegmentSize();
    // For example 0x800000 fails because it is above 0x400000, while 0x10000 passes.
    if (segmentSize < kMinSegmentSize || segmentSize > kMaxSegmentSize) {
        PDM_ERROR(kTag,
                  "The segment size %u of the validation data lies outside the download "
                  "engine's range %u to %u",
                  segmentSize, kMinSegmentSize, kMaxSegmentSize);
        instance->reportStatus(failure, false);
        return;
    }
    // Any URL starting with "http", https included, is kept; anything else is prefixed with the
    // base URL.
    if (data.assetUrl.compare(0, 4, "http") != 0) data.assetUrl = data.baseUrl + data.assetUrl;
    std::string name = data.fileName;
    // A file name given in the request wins; otherwise it is taken from the asset URL.
    if (name.empty() && !PDMInstance::fileNameFromUrl(data.assetUrl, name)) {
        PDM_ERROR(kTag, "The asset URL %s names no file that can be stored", data.assetUrl.c_str());
        instance->reportStatus(failure, false);
        return;
    }
    data.assetFileName = name;
    // The validator stays in the instance data for the asset download and the presence check.
    data.validator = std::move(validator);
    stateDone();
    PDM_TRACE("Download Start %s", withoutExtension(data.assetFileName).c_str());
}

void PDMWorkflowManager::checkAssetPresent() {
    PDMInstanceData& data = instance->getData();
    const std::string path = data.downloadFolder + "/" + data.assetFileName;
    // On a valid copy, stateDone advances past this state, the asset download's progress is set to
    // 100 and the second advance skips DOWNLOAD_ASSET, so the actions run next.
    if (FileDownloader::fileMatchesValidator(path, data.validator.get())) {
        PDM_INFO("Asset is already downloaded and validated at '%s'", path.c_str());
        stateDone();
        data.updateProgress(DOWNLOAD_ASSET, 100, true);
        instance->getCursor().advance();
        return;
    }
    // A copy that does not validate is removed so the asset download starts from nothing.
    FileUtils::removeFile(path);
    stateDone();
}

void PDMWorkflowManager::validateSignature() {
    if (instance->getData().validateAssetSignature(true)) {
        stateDone();
        return;
    }
    // A signature that does not validate ends the download without retry.
    instance->reportStatus(PDMStatus(PDM_STATUS_SIGNATURE_INVALID, false, ""), false);
}

void PDMWorkflowManager::executeActions() {
    PDMInstanceData& data = instance->getData();
    if (!data.asset) {
        PDM_ERROR(kTag, "asset parameter is null.");
        // Without an asset this state could never finish.
        instance->reportStatus(PDMStatus(PDM_STATUS_ACTION_FAILED, false, ""), false);
        return;
    }
    const std::string name = withoutExtension(data.assetFileName);
    // These lines are logged on every call, including the calls repeated after an action asked to
    // run again.
    PDM_TRACE("Download END %s", name.c_str());
    PDM_TRACE("Extraction Start %s", name.c_str());
    uint32_t actionType = 0;
    uint32_t errorCode = 0;
    // Runs the asset's next action, filling in its type code.
    const uint32_t result = data.asset->runNextAction(&actionType, &errorCode);
    if (result == ASSET_STEP_FAILED) {
        // An action of type 0 reports -201; any other type reports -230.
        const int code = actionType == 0 ? PDM_STATUS_ACTION_TYPE0_FAILED : PDM_STATUS_ACTION_FAILED;
        instance->reportStatus(PDMStatus(code, false, ""), false);
        return;
    }
    // An action that asked to stop runs again at the next step; finishing
    // now would report a package that is not fully in place.
    if (result == ASSET_STEP_CALL_AGAIN) return;
    // Any other result finishes the state.
    stateDone();
    PDM_TRACE("Extraction End %s", name.c_str());
}

}  // namespace PackageDownloadManager
}  // namespace tarvo
