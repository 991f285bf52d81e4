/*
 * Runs one package download. The client calls init to copy a request, then run, which builds the
 * state list, prepares the working folder and starts a manager thread; pause, resume and cancel
 * steer that thread. The manager thread steps the workflow cursor every kStepMs under the instance
 * lock and stops once the state bits are failed, idle or complete, and a cursor with no states
 * left marks the run complete. updateProgress weights each state's percent by initiator type, and
 * mapDownloadError and reportStatus turn engine errors into a status with a code list and a paused
 * or failed state. The getters and the intercept hand both records to the client.
 */
#include "pdm/PDMInstance.h"

#include "pdm/PDMLog.h"
#include "pdm/PDMWorkflowManager.h"
#include "util/FileUtils.h"
#include "util/MutexLocker.h"
#include "util/SignatureVerifier.h"
#include "util/SpecialFolderId.h"
#include "util/StringUtils.h"

namespace tarvo {
namespace PackageDownloadManager {

namespace {

const char kTag[] = "PackageDownloadManager";
// Time between two workflow steps; the 300 ms wait in the tests spans about three skipped steps.
const int kStepMs = 100;

// The states in which no manager loop runs. Idle counts, so both the first run and a run after
// cancel are accepted.
bool isTerminal(int bits) {
    return bits == PDM_STATE_FAILED || bits == PDM_STATE_IDLE || bits == PDM_STATE_COMPLETE;
}

}  // namespace

// ---- Data part ----

void PDMInstanceData::updateProgress(int state, int percent, bool done) {
    // A finished state counts its whole share, whatever percent is passed with it.
    const int v = done ? 100 : percent;
    int share = 0;
    // Type 0 gives states 0 and 2 a twentieth each, state 5 seventy percent and state 7 a fifth,
    // together 5 + 5 + 70 + 20 = 100. Other states add nothing. Integer division truncates, so
    // state 0 at 50 gives 50 / 20 = 2.
    switch (initiatorType) {
        case PDM_INITIATOR_MANIFEST_URL:
            if (state == 0 || state == 2)
                share = v / 20;
            else if (state == 5)
                share = v * 70 / 100;
            else if (state == 7)
                share = v / 5;
            break;
        case PDM_INITIATOR_SINGLE_FILE:
            if (state == 5) share = v;
            break;
        case PDM_INITIATOR_MANIFEST_DATA:
            if (state == 2)
                share = v / 20;
            else if (state == 5)
                share = v * 95 / 100;
            break;
        default:
            break;
    }
    // Only a rise is stored and sent. For type 0 with states 0 and 2 done (weight 10), state 5 at
    // 50 gives 10 + 35 = 45, and a later 20 gives 10 + 14 = 24, which sends nothing.
    if (completedWeight + share > progress.percent) {
        progress.percent = completedWeight + share;
        notifyStatus(PDM_NOTIFY_PROGRESS);
    }
    // The weight grows only when a state finishes, so an unfinished state's share lives only in
    // progress.percent.
    if (done) completedWeight += share;
}

void PDMInstanceData::notifyStatus(int kind) {
    // Without an intercept nothing is sent, and kinds other than progress and status are ignored.
    if (!intercept) return;
    if (kind == PDM_NOTIFY_PROGRESS)
        intercept->notify(&kind, &progress, 16);
    else if (kind == PDM_NOTIFY_STATUS)
        intercept->notify(&kind, &status, 16);
}

bool PDMInstanceData::validateAssetSignature(bool respectRequest) {
    // Passing false for respectRequest runs the check even when the request turned it off.
    if (respectRequest && !validateSignature) return true;
    // The platform layer reports a chain only for a signature that verifies
    // against the trust anchors; of that chain only the leaf is the signer,
    // so the maker's name must be found there and not anywhere in the chain.
    std::string chain;
    std::string why;
    // A nonzero result or an empty chain both fail, and the reason text is logged.
    if (SignatureVerifier::getCANameChain(assetPath, chain, &why) != 0 || chain.empty()) {
        PDM_ERROR("validateAssetSignature", "No verified signer found for %s: %s", assetPath.c_str(), why.c_str());
        return false;
    }
    // The leaf is the text before the first separator; a chain with no separator is taken whole.
    const std::string leaf = chain.substr(0, chain.find(SignatureVerifier::kChainSeparator));
    if (!SignatureVerifier::isMakerSigned(leaf)) {
        PDM_ERROR("validateAssetSignature", "PRV Helper: Process certificate didnt match to Tarvo certificate!");
        return false;
    }
    return true;
}

// ---- Instance ----

PDMInstance::PDMInstance(Clock& clock_) : clock(clock_), cursor(&generator), fileDownloader(clock_), lock("") {
    // Goes through setState so the progress record also reads idle from the start.
    setState(PDM_STATE_IDLE);
}

PDMInstance::~PDMInstance() {
    // Cancel sets idle under the lock, so the manager loop leaves at its next check and the join
    // below can finish.
    cancel();
    PDM_TRACE("Workflow closed, waiting for manager thread.");
    // An instance that never ran has no thread to join.
    if (managerThread.isStarted()) {
        int joinResult = 0;
        if (!managerThread.stop(&joinResult, false))
            PDM_WARN(kTag, "Failed to wait for the thread. Error Code : %d", joinResult);
    }
    // No engine thread may still write into the folder removed below.
    fileDownloader.cancel();
    fileDownloader.setValidator(nullptr);
    // Only the temporary folder made for a type-0 run is removed; the folders of types 1 and 2
    // came from the client.
    if (data.ownsDownloadFolder && !data.downloadFolder.empty()) FileUtils::deleteDirectory(data.downloadFolder, true);
}

void PDMInstance::setState(int bits) {
    // stateBits steers the manager loop; the progress copy is what getProgress returns, so the two
    // are always set together.
    stateBits = bits;
    data.progress.stateBits = bits;
}

int PDMInstance::init(const PDMInitiatorInfo* info) {
    // The lock keeps the copy from mixing with a manager step that reads the same fields.
    MutexLocker locker(&lock);
    return initLocked(info);
}

int PDMInstance::initLocked(const PDMInitiatorInfo* info) {
    // Rules: a null request, an empty initiator URL (except type 2), an empty operation URL or
    // type-2 data left empty each give -10. Whether the folder exists is checked only by run.
    if (!info) return PDM_RESULT_INVALID_REQUEST;
    if (info->initiatorUrl.empty() && info->initiatorType != PDM_INITIATOR_MANIFEST_DATA) {
        PDM_ERROR(kTag, "Failed to Init PDM instance as the initiator URL is empty");
        return PDM_RESULT_INVALID_REQUEST;
    }
    if (info->operationUrl.empty()) {
        PDM_ERROR(kTag, "Failed to Init PDM instance as the operation URL is empty");
        return PDM_RESULT_INVALID_REQUEST;
    }
    if (info->initiatorType == PDM_INITIATOR_MANIFEST_DATA && info->initiatorData.empty()) {
        PDM_ERROR(kTag, "Failed to Init PDM instance as the initiator data is empty");
        return PDM_RESULT_INVALID_REQUEST;
    }
    // The intercept pointer is copied, not owned. Progress, weights and working paths are left as
    // they were.
    data.initiatorType = info->initiatorType;
    data.assetBaseUrl = info->assetBaseUrl;
    data.initiatorUrl = info->initiatorUrl;
    data.initiatorData = info->initiatorData;
    data.operationUrl = info->operationUrl;
    data.fileName = info->fileName;
    data.maxFileBytes = info->maxFileBytes;
    data.reserved = info->reserved;
    data.validateSignature = info->validateSignature;
    data.intercept = info->intercept;
    data.preferences = info->preferences;
    // run refuses to start until this is set.
    data.initialised = true;
    return PDM_RESULT_OK;
}

bool PDMInstance::fileNameFromUrl(const std::string& url, std::string& name) {
    // Query and fragment are cut first, so "file.zip?x=1/../../etc" yields "file.zip".
    std::string path = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = path.find("://");
    const size_t slash = path.rfind('/');
    // A URL with no path after its host names no file.
    if (scheme != std::string::npos && (slash == std::string::npos || slash < scheme + 3)) return false;
    // A string with no scheme and no slash is taken whole.
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    // Refusing these keeps folder + "/" + name, as built for type 1, an entry directly inside the
    // folder.
    if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string::npos ||
        last.find('/') != std::string::npos)
        return false;
    // name is written only on success; the tests rely on a refusal leaving it unchanged.
    name = last;
    return true;
}

bool PDMInstance::prepareOperationLocation() {
    const size_t slash = data.initiatorUrl.rfind('/');
    data.baseUrl = slash == std::string::npos ? data.initiatorUrl : data.initiatorUrl.substr(0, slash);

    switch (data.initiatorType) {
        case PDM_INITIATOR_MANIFEST_URL: {
            data.manifestUrl = data.initiatorUrl;
            // A run after a cancel continues in the folder of the earlier run,
            // where the files of the finished states lie.
            if (data.ownsDownloadFolder && !data.downloadFolder.empty() && FileUtils::pathExists(data.downloadFolder))
                return true;
            std::string folder;
            // A fresh folder is the temp path plus a new GUID. Any failure leaves downloadFolder
            // unset, and run then reports failure.
            if (!FileUtils::getSpecialFolderPath(kSpecialFolderTemporary, folder)) {
                PDM_ERROR(kTag, "Failed to get temp location for download operations");
                return false;
            }
            std::string guid;
            if (!utilCreateGUID(guid)) {
                PDM_ERROR(kTag, "Failed to generate GUIDString for download operations");
                return false;
            }
            PDM_TRACE("GUID String generated for download operations is %s", guid.c_str());
            if (!FileUtils::appendPathComponent(folder, guid)) {
                PDM_ERROR(kTag, "Failed to append GUID String to temp path");
                return false;
            }
            if (!FileUtils::createDirectoryWithPermissions(folder)) {
                PDM_ERROR(kTag, "Failed to create directory at %s", folder.c_str());
                return false;
            }
            // The folder is marked owned only after it exists, so the destructor deletes nothing
            // it did not make.
            data.downloadFolder = folder;
            data.ownsDownloadFolder = true;
            return true;
        }
        case PDM_INITIATOR_SINGLE_FILE: {
            // Type 1 makes the client's folder when it is missing; type 2 below refuses instead.
            if (!FileUtils::pathExists(data.operationUrl)) {
                PDM_TRACE("operation location does not exist so making one.");
                if (!FileUtils::createDirectoryWithPermissions(data.operationUrl)) {
                    PDM_ERROR(kTag, "Filed to create directory at path: %s", data.operationUrl.c_str());
                    return false;
                }
            }
            data.assetUrl = data.initiatorUrl;
            data.downloadFolder = data.operationUrl;
            std::string name = data.fileName;
            // An explicit fileName wins and is not passed through fileNameFromUrl.
            if (name.empty() && !fileNameFromUrl(data.assetUrl, name)) {
                PDM_ERROR(kTag, "The URL %s names no file that can be stored", data.assetUrl.c_str());
                return false;
            }
            data.assetFileName = name;
            // For example "/dl" and "file.zip" give "/dl/file.zip".
            data.assetPath = data.downloadFolder + "/" + data.assetFileName;
            return true;
        }
        case PDM_INITIATOR_MANIFEST_DATA:
            if (!FileUtils::pathExists(data.operationUrl)) {
                PDM_TRACE("operation location does not exist.");
                return false;
            }
            data.manifestXml = data.initiatorData;
            data.downloadFolder = data.operationUrl;
            return true;
        default:
            // Other types prepare no folder and still succeed.
            return true;
    }
}

int PDMInstance::run() {
    bool joinPrevious = false;
    {
        MutexLocker locker(&lock);
        if (!data.initialised) return PDM_RESULT_NOT_INITIALISED;
        if (!isTerminal(stateBits)) {
            PDM_INFO("PDM is either running already or closed");
            return PDM_RESULT_ALREADY_RUNNING;
        }
        // A started thread object can belong to a run that has already reached a final state.
        joinPrevious = managerThread.isStarted();
    }
    // The thread of the previous run has left its loop (the state is final)
    // or is about to; it needs the lock to see that, so join without it.
    if (joinPrevious) managerThread.stop(nullptr, false);

    MutexLocker locker(&lock);
    // Checked again because another run may have started while the lock was free for the join.
    if (!isTerminal(stateBits)) return PDM_RESULT_ALREADY_RUNNING;
    // The state list is rebuilt for the current initiator type on every run, before the cursor
    // steps it.
    if (!generator.generate(this)) {
        PDM_ERROR(kTag, "Failed to generate workflow");
        return PDM_RESULT_FAILURE;
    }
    if (!prepareOperationLocation()) {
        PDM_ERROR(kTag, "Failed to prepare the operation location");
        return PDM_RESULT_FAILURE;
    }
    const int previous = stateBits;
    // Running is set before the thread starts so its first check sees a live state. On failure the
    // previous state comes back so a later run is still accepted.
    setState(PDM_STATE_RUNNING);
    if (!managerThread.start(&PDMInstance::managerThreadProc, this)) {
        setState(previous);
        PDM_ERROR(kTag, "Could not make manager thread");
        PDM_ERROR(kTag, "Failed to run the thread for the workflow");
        return PDM_RESULT_FAILURE;
    }
    return PDM_RESULT_OK;
}

void PDMInstance::managerThreadProc(void* argument) {
    static_cast<PDMInstance*>(argument)->managerLoop();
}

void PDMInstance::managerLoop() {
    PDMWorkflowManager manager(this);
    // The first step comes one interval after start, taken without the lock.
    clock.sleepMs(kStepMs);
    lock.lock();
    // Cancel (idle), reportStatus (failed) or completion each end the loop.
    while (stateBits != PDM_STATE_FAILED && stateBits != PDM_STATE_IDLE && stateBits != PDM_STATE_COMPLETE) {
        // Paused states keep the loop alive without running a state until resume sets running
        // again.
        if (stateBits != PDM_STATE_PAUSED_BY_CLIENT && stateBits != PDM_STATE_PAUSED_RETRYABLE) {
            // step returns 1 once no state is left.
            if (cursor.step(&manager, this) == 1) {
                setState(PDM_STATE_COMPLETE);
                break;
            }
        }
        // The lock is free only between steps, so a client call waits at most for one step's work.
        lock.unlock();
        clock.sleepMs(kStepMs);
        lock.lock();
    }
    lock.unlock();
}

int PDMInstance::cancel() {
    MutexLocker locker(&lock);
    if (!data.initialised) return PDM_RESULT_NOT_INITIALISED;
    // A finished, failed or idle instance has nothing to stop.
    if (isTerminal(stateBits)) {
        PDM_TRACE("PDM is already complete so no need to cancel.");
        return PDM_RESULT_OK;
    }
    clientCancel();
    // Idle makes the manager loop leave. A later run of type 0 then goes on in the same folder.
    setState(PDM_STATE_IDLE);
    return PDM_RESULT_OK;
}

int PDMInstance::resume() {
    MutexLocker locker(&lock);
    if (!data.initialised) return PDM_RESULT_NOT_INITIALISED;
    // Resume is accepted from both the client's pause and a retryable error.
    if (stateBits != PDM_STATE_PAUSED_BY_CLIENT && stateBits != PDM_STATE_PAUSED_RETRYABLE) {
        PDM_INFO(
            "PDM is not paused or paused by error so it might be running/stopped so no need "
            "to resume. State is %d",
            stateBits);
        return PDM_RESULT_FAILURE;
    }
    clientResume();
    setState(PDM_STATE_RUNNING);
    // The status is reset to code 0 and retryable, so getStatus no longer shows the error that
    // paused the run.
    data.status = PDMStatus(0, true, "");
    return PDM_RESULT_OK;
}

int PDMInstance::pause() {
    MutexLocker locker(&lock);
    if (!data.initialised) return PDM_RESULT_NOT_INITIALISED;
    // Only a running instance can pause, so a second pause fails.
    if (stateBits != PDM_STATE_RUNNING) return PDM_RESULT_FAILURE;
    clientPause();
    setState(PDM_STATE_PAUSED_BY_CLIENT);
    return PDM_RESULT_OK;
}

void PDMInstance::clientCancel() {
    // An exhausted cursor has no state left to act on.
    if (cursor.exhausted()) {
        PDM_TRACE("State machine is going to end so no need to handle any client action on that.");
        return;
    }
    const int state = cursor.current();
    // Only the three download states have downloader work to stop.
    if (state == DOWNLOAD_ASSET_MANIFEST || state == DOWNLOAD_ASSET_VALIDATION || state == DOWNLOAD_ASSET)
        fileDownloader.cancel();
}

void PDMInstance::clientResume() {
    if (cursor.exhausted()) {
        PDM_TRACE("State machine is going to end so no need to handle any client action on that.");
        return;
    }
    const int state = cursor.current();
    // Manifest and asset downloads go multi-stream, validation goes single stream, and other
    // states keep the preference.
    if (state == DOWNLOAD_ASSET_MANIFEST || state == DOWNLOAD_ASSET)
        data.preferences.singleStreamDownload = false;
    else if (state == DOWNLOAD_ASSET_VALIDATION)
        data.preferences.singleStreamDownload = true;
    // Credentials come from the current preferences, so a setPreferences between pause and resume
    // takes effect here.
    fileDownloader.setProxyCredentials(data.preferences.proxyUserName, data.preferences.proxyPassword);
    const int fdState = fileDownloader.getState();
    // A paused or retryable downloader is resumed and a fatal one cancelled; other states are left
    // as they are.
    if (fdState == FD_STATE_PAUSED || fdState == FD_STATE_RETRYABLE_ERROR)
        fileDownloader.resume();
    else if (fdState == FD_STATE_FATAL_ERROR)
        fileDownloader.cancel();
    else
        PDM_TRACE(
            "State of file downloader is %d so not taking any step to resume, just resuming "
            "the state machine",
            fdState);
}

void PDMInstance::clientPause() {
    if (cursor.exhausted()) {
        PDM_TRACE("State machine is going to end so no need to handle any client action on that.");
        return;
    }
    const int state = cursor.current();
    // Outside the download states only the state machine pauses.
    if (state != DOWNLOAD_ASSET_MANIFEST && state != DOWNLOAD_ASSET_VALIDATION && state != DOWNLOAD_ASSET) return;
    const int fdState = fileDownloader.getState();
    if (fdState == FD_STATE_DOWNLOADING)
        fileDownloader.pause();
    else
        PDM_TRACE(
            "State of file downloader is %d which is not downloading state so not taking any step for pausing, "
            "just pausing the state machine.",
            fdState);
}

int PDMInstance::setPreferences(const DLEPrefStruct* preferences) {
    MutexLocker locker(&lock);
    // A null pointer is ignored and still returns 0.
    if (preferences) data.preferences = *preferences;
    return PDM_RESULT_OK;
}

int PDMInstance::getProgress(PDMProgress* out) {
    MutexLocker locker(&lock);
    // The record is copied under the lock so a step cannot change it halfway through.
    if (out) *out = data.progress;
    return PDM_RESULT_OK;
}

int PDMInstance::getStatus(PDMStatus* out) {
    MutexLocker locker(&lock);
    if (out) *out = data.status;
    return PDM_RESULT_OK;
}

int PDMInstance::mapEngineErrorCode(int engineCode) {
    // Nine codes pass through unchanged; -70, -80, -90 and -100 become the file-handling status;
    // every other code, including 0 and positive ones, becomes download-failed.
    switch (engineCode) {
        case -4:
        case -8:
        case -10:
        case -15:
        case -20:
        case -30:
        case -45:
        case -50:
        case -60:
            return engineCode;
        case -70:
        case -80:
        case -90:
            return PDM_STATUS_FILE_HANDLING;
        case -100:
            PDM_INFO(
                "File already exist. This should not happen because packages is downloaded in new "
                "GUID folder and file is send by client so should not be there already.");
            return PDM_STATUS_FILE_HANDLING;
        default:
            return PDM_STATUS_DOWNLOAD_FAILED;
    }
}

void PDMInstance::mapDownloadError() {
    // For example, engine code -80 of type 5, not retryable, gives code -190, list
    // "P:-190,PS:5,G:-80" and state failed.
    const FileDownloaderError error = fileDownloader.getLastError();
    PDMStatus status(mapEngineErrorCode(error.code), error.retryable, "");
    utilAppendKeyValue("G", error.code, status.codeList);
    // Stored so that reportStatus can add it as "PS".
    data.engineErrorType = error.type;
    status.failedUrl = fileDownloader.getUrl();
    reportStatus(status, true);
}

void PDMInstance::reportStatus(const PDMStatus& given, bool addEngineType) {
    // A retryable status pauses the loop until resume; any other ends it as failed.
    setState(given.retryable ? PDM_STATE_PAUSED_RETRYABLE : PDM_STATE_FAILED);
    PDMStatus status = given;
    // Each key is prepended, so the list reads newest first: P, then PS, then G.
    if (addEngineType) utilAppendKeyValue("PS", data.engineErrorType, status.codeList);
    utilAppendKeyValue("P", status.code, status.codeList);
    data.status = status;
    // The intercept is called with the lock held.
    data.notifyStatus(PDM_NOTIFY_STATUS);
}

}  // namespace PackageDownloadManager
}  // namespace tarvo
