// PDMInstance: the object behind one PDMHandle. It keeps the request, the
// progress and status records and the working paths of one package
// download, owns the state list and cursor, the file downloader and the
// manager thread, and implements init, run, resume, cancel and
// setPreferences. It also weights progress per initiator type and turns
// download-engine errors into package status codes.
//
// Threads: the client's thread calls the public operations, each of which
// takes the instance lock (a plain, non-recursive mutex). The manager thread
// runs one workflow step every 100 ms with the lock held; the operations
// marked "lock held" are called from there. IPdmIntercept::notify is called
// with the lock held, so it must not call back into the handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/validation/ValidatorBase.h"
#include "core/validation/ValidatorFactory.h"
#include "download/DLEPrefStruct.h"
#include "pdm/FileDownloader.h"
#include "pdm/PDMInitiatorInfo.h"
#include "pdm/PDMProgress.h"
#include "pdm/PDMStatus.h"
#include "pdm/PDMWorkflowGenerator.h"
#include "pdm/WorkflowCursor.h"
#include "pdm/assets/AssetBase.h"
#include "pdm/assets/AssetFactory.h"
#include "util/Clock.h"
#include "util/Mutex.h"
#include "util/Thread.h"

namespace tarvo {
namespace PackageDownloadManager {

// The data part of an instance; changed only under the instance lock.
struct PDMInstanceData {
    PDMInstanceData() = default;
    PDMInstanceData(const PDMInstanceData&) = delete;
    PDMInstanceData& operator=(const PDMInstanceData&) = delete;

    // Adds the weighted share of `state` (v = 100 when done) to the weight
    // of the finished states; a rise of the total is stored and notified.
    void updateProgress(int state, int percent, bool done);
    // Calls the intercept with the progress (kind 0) or status (kind 1).
    void notifyStatus(int kind);
    // The signer check of the downloaded file when the request asks for it:
    // the verified leaf signer must be the maker.
    bool validateAssetSignature(bool respectRequest);

    int completedWeight = 0;
    bool initialised = false;
    PDMProgress progress;
    int engineErrorType = 0;
    PDMStatus status;

    // The stored request.
    int initiatorType = PDM_INITIATOR_SINGLE_FILE;
    std::string assetBaseUrl;
    std::string initiatorUrl;
    std::string initiatorData;
    std::string operationUrl;
    std::string fileName;
    uint64_t maxFileBytes = 0;
    bool reserved = true;
    bool validateSignature = true;
    IPdmIntercept* intercept = nullptr;
    DLEPrefStruct preferences;

    // Working strings.
    std::string baseUrl;
    std::string downloadFolder;
    std::string manifestUrl;
    std::string manifestVersion;
    std::string manifestPath;
    std::string manifestXml;
    std::string validationUrl;
    std::string validationPath;
    std::string assetUrl;
    std::string assetFileName;
    std::string assetPath;
    // Whether downloadFolder is the temporary folder this instance made.
    bool ownsDownloadFolder = false;

    AssetFactory assetFactory;
    ValidatorFactory validatorFactory;
    std::unique_ptr<ValidatorBase> validator;
    std::unique_ptr<AssetBase> asset;
};

class PDMInstance {
public:
    // State 8, progress {-1, 0, 8}, status {0, true, "", ""}. `clock`
    // drives the manager thread's sleeps and the engine's waits.
    explicit PDMInstance(Clock& clock = Clock::real());
    // Cancels, joins the manager thread without the lock, then removes the
    // temporary folder of a type-0 download.
    ~PDMInstance();
    PDMInstance(const PDMInstance&) = delete;
    PDMInstance& operator=(const PDMInstance&) = delete;

    // Each takes the instance lock.
    int init(const PDMInitiatorInfo* info);
    int run();
    int resume();
    // The client's pause: stops stepping (state 1) and pauses a download in
    // progress; resume continues. 0, -40 not initialised, -1 not running.
    // No operation of the handle issues it.
    int pause();
    int cancel();
    int setPreferences(const DLEPrefStruct* preferences);
    int getProgress(PDMProgress* out);
    int getStatus(PDMStatus* out);

    // Lock held: validates and copies the request. 0 or -10.
    int initLocked(const PDMInitiatorInfo* info);
    // Lock held: turns the file downloader's last error into a status.
    void mapDownloadError();
    // Lock held: sets state 2 or 4, prepends "PS" (with the engine type) and
    // "P" to the code list, stores the status and notifies it.
    void reportStatus(const PDMStatus& status, bool addEngineType);
    // Lock held: sets the state bits and the progress record's copy.
    void setState(int bits);
    int getState() const { return stateBits; }

    // The package status of an engine error code.
    static int mapEngineErrorCode(int engineCode);
    // The file name a server URL names: its last path component without
    // query and fragment. False for a name that is not one plain component
    // (empty, ".", "..", or holding "/" or NUL).
    static bool fileNameFromUrl(const std::string& url, std::string& name);

    PDMInstanceData& getData() { return data; }
    FileDownloader& getFileDownloader() { return fileDownloader; }
    WorkflowCursor& getCursor() { return cursor; }

private:
    static void managerThreadProc(void* argument);
    void managerLoop();
    bool prepareOperationLocation();
    void clientCancel();
    void clientResume();
    void clientPause();

    Clock& clock;
    PDMInstanceData data;
    PDMWorkflowGenerator generator;
    Thread managerThread;
    WorkflowCursor cursor;
    FileDownloader fileDownloader;
    int stateBits = PDM_STATE_IDLE;
    Mutex lock;
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
