// The install thread, which runs the whole installation in one blocking call
// of the install library, and the progress callback through which the
// library reports and receives the user's decisions.
//
// The callback runs on the library's threads while the stepping thread, the
// window and the desktop application's reader write the session's decision:
// a decision is taken with one atomic exchange, so an answer written
// meanwhile is never lost.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <string>

#include "bridge/DXLHelperInterface.h"
#include "core/BridgeServices.h"
#include "core/JRXErrorCode.h"
#include "core/session/JRXSessionProxy.h"
#include "core/WorkflowManager.h"
#include "telemetry/EtsReporter.h"
#include "ui/ViewMediator.h"
#include "util/Logger.h"

namespace {

const char* const kInstallingSldc = "$$$/JRX/InstallSLDC=Installing Skyloom desktop";
const char* const kDownloadingSldc = "$$$/JRX/DownloadingSLDC=Downloading Skyloom desktop";

// What the download events report of the library's notification. The
// detail text is the library's; a bounded copy is taken.
EtsDownloadDetails downloadDetailsOf(const DxlProgressRecord* record) {
    EtsDownloadDetails details;
    details.downloadedPercent = record->downloadedPercent;
    details.downloadRate = record->downloadRate;
    details.upgradeButtonClickTime = record->upgradeButtonClickTime;
    if (record->downloadErrorDetail)
        details.downloadErrorDetail.assign(record->downloadErrorDetail, strnlen(record->downloadErrorDetail, 4096));
    return details;
}

// The last failure the library reported in a silent run, 0 when none.
std::atomic<int> pendingEtsErrorCode{0};
// The manager whose install is running (the callback is a plain function).
std::atomic<WorkflowManager*> installingManager{nullptr};

// Copies of the proxy credentials handed to the library: they stay put until
// the install has ended, whatever the session's strings do meanwhile.
std::mutex handedMutex;
std::list<std::string> handedTexts;

char* handOver(const std::string& text) {
    std::lock_guard<std::mutex> lock(handedMutex);
    handedTexts.push_back(text);
    return &handedTexts.back()[0];
}

void forgetHandedTexts() {
    std::lock_guard<std::mutex> lock(handedMutex);
    handedTexts.clear();
}

float displayedPercent(float progress) {
    return progress * 0.95f + 5.0f;
}

}  // namespace

int WorkflowManager::InstallThreadProc(WorkflowManager* manager) {
    JRXSessionProxy* session = getSessionProxy();
    if (!manager || !session) return JRX_ERROR_FILE_CORRUPTED;
    quil::Logger log("JRX", "", "SLD", "JRX", "InstallThreadProc");
    log.info("Installing latest Tarvo Skyloom");

    installingManager = manager;
    session->userDecision = UserDecision::None;
    // The texts handed to the library are copies that live until it returns.
    const std::string applicationXml = manager->sldApplicationXml;
    const std::string proxyUser = session->proxyUserName.get();
    const std::string proxyPassword = session->proxyPassword.get();
    DxlWorkflowParams params;
    params.runMode = session->runMode;
    params.progressCallback = &WorkflowManager::installProgressCallback;
    params.sldApplicationXml = applicationXml.c_str();
    params.proxyUserName = proxyUser.c_str();
    params.proxyPassword = proxyPassword.c_str();
    int32_t out[2] = {0, 0};

    DXLHelperInterface* helper = session->dxlHelper.load();
    int status = JRX_ERROR_FILE_CORRUPTED;
    if (helper && helper->startWorkflow)
        status = helper->startWorkflow(&params, out);
    else
        log.error("InstallThreadProc", "The install library is not loaded");
    session->exitCode = status;
    const std::string errorName = getErrorName(status);

    if (status == 0 || status == 6) {
        session->exitCode = 0;
        if (status == 0) {
            EtsReporter::getInstance()->sendInstallEndEvent(session);
            log.info("SLD installation is completed successfully");
        }
        if (!session->silent || session->runMode == JRXRunMode::AUTO_UPDATE) {
            log.info("Setting State to launch SL Helper");
            session->workflowState = WorkflowState::LAUNCH_HELPER;
        } else {
            log.info("Setting state to Terminate JRX");
            session->workflowState = WorkflowState::TERMINATE;
        }
    } else if (status == 215) {
        log.error("InstallThreadProc", "Installation of SLD is cancelled");
        session->workflowState = WorkflowState::TERMINATE;
    } else {
        if (helper && helper->getInstallStatus) {
            char* text = nullptr;
            helper->getInstallStatus(&text);
            if (text) EtsReporter::getInstance()->setInstallResultXml(text);
            if (helper->freeString) helper->freeString(&text);
        }
        EtsReporter::getInstance()->sendInstallFatalErrorEvent(session, errorName);
        session->workflowState = WorkflowState::INSTALL_FAILED;
        log.error("InstallThreadProc", "SLD installation failed with status: %d", status);
        if (session->runMode == JRXRunMode::AUTO_UPDATE) {
            getBridgeServices()->sendError("", status, 0, false);
            session->workflowState = WorkflowState::TERMINATE;
        } else if (session->silent || session->quitConfirmed) {
            session->workflowState = WorkflowState::TERMINATE;
        } else {
            manager->reportError(status, false, false);
        }
    }
    installingManager = nullptr;
    forgetHandedTexts();
    return status;
}

int WorkflowManager::installProgressCallback(DxlProgressRecord* record) {
    if (!record) return -1;
    JRXSessionProxy* session = getSessionProxy();
    if (!session) return 4;
    ViewMediator* view = getViewMediator();
    WorkflowManager* manager = installingManager.load();

    // A pending decision is answered first, whatever the record says.
    int decision = session->userDecision.load();
    for (;;) {
        if (decision == UserDecision::Pending) return 2;
        if (decision != UserDecision::QuitDeclined && decision != UserDecision::Quit &&
            decision != UserDecision::Continue)
            break;
        if (!session->userDecision.compare_exchange_weak(decision, UserDecision::None)) continue;
        if (decision == UserDecision::Continue) {
            if (record->status == 212) {
                record->proxyUserName = handOver(session->proxyUserName.get());
                record->proxyPassword = handOver(session->proxyPassword.get());
            }
            if (!session->silent && view) view->enableProgressScreenWithTitle(localized(kDownloadingSldc), true);
        }
        return decision;
    }

    const int kind = record->kind;
    const bool updateMode = session->runMode == JRXRunMode::AUTO_UPDATE;
    // Notifications of the download phase set the decision field only when
    // no decision arrived since it was read.
    switch (kind) {
        case 1:
            if (!session->userDecision.compare_exchange_strong(decision, UserDecision::DownloadRunning))
                return installProgressCallback(record);
            EtsReporter::getInstance()->sendDownloadStartEvent(session);
            return 0;
        case 2:
            if (!session->userDecision.compare_exchange_strong(decision, UserDecision::DownloadOver))
                return installProgressCallback(record);
            {
                const EtsDownloadDetails details = downloadDetailsOf(record);
                EtsReporter::getInstance()->sendDownloadEndEvent(session, &details);
            }
            return 0;
        case 3:
            if (!session->userDecision.compare_exchange_strong(decision, UserDecision::DownloadOver))
                return installProgressCallback(record);
            {
                const EtsDownloadDetails details = downloadDetailsOf(record);
                EtsReporter::getInstance()->sendDownloadFatalErrorEvent(session, getErrorName(record->status),
                                                                        getErrorName(record->subStatus),
                                                                        record->status == 215, &details);
            }
            return 0;
        case 5:
            if (view) view->enableProgressScreenWithTitle(localized(kInstallingSldc), false);
            EtsReporter::getInstance()->sendInstallStartEvent(session);
            break;
        case 6:
            if (updateMode) {
                getBridgeServices()->sendProgress(100.0f, "true", "false", "false");
                getBridgeServices()->sendQuit();
                return 0;
            }
            break;
        case 7:
            if (updateMode) {
                getBridgeServices()->sendProgress(displayedPercent(record->progress), "false", "false", "true");
                return 0;
            }
            break;
        default:
            break;
    }

    const int status = record->status;
    if (status == 0) {
        session->exitCode = 0;
        const float percent = displayedPercent(record->progress);
        if (session->proxyDialogShown && percent > session->progressPercent) {
            session->proxyDialogShown = false;
            if (view) view->enableProgressScreenWithTitle(localized(kDownloadingSldc), true);
        }
        bool cancelEnabled = false;
        if (kind != 4 && kind != 5)
            cancelEnabled = session->userDecision != UserDecision::DownloadOver && percent <= 41.0f;
        updateProgress(percent, false, cancelEnabled);
        return 0;
    }

    const bool recoverable = record->recoverable != 0;
    if (!session->silent) {
        if (status == JRX_ERROR_NETWORK_UNAVAILABLE) {
            if (manager) manager->reportError(status, recoverable, false);
            return 5;
        }
        int result = 4;
        if (recoverable) {
            // Pending before the screen can answer, so the answer is kept.
            session->userDecision = UserDecision::Pending;
            result = 2;
        }
        if (manager) manager->reportError(status, recoverable, recoverable);
        return result;
    }

    int result = status == JRX_ERROR_NETWORK_UNAVAILABLE ? 5 : 4;
    if (updateMode) {
        // Pending before the desktop application can see the error, so a
        // quick answer is never overwritten.
        if (recoverable && status != JRX_ERROR_NETWORK_UNAVAILABLE) {
            session->userDecision = UserDecision::Pending;
            result = 2;
        }
        getBridgeServices()->sendError("", status, 0, recoverable);
    }
    pendingEtsErrorCode = status;
    return result;
}

bool WorkflowManager::reportPendingErrorToEts() {
    const int code = pendingEtsErrorCode.exchange(0);
    if (code == 0) return false;
    EtsReporter::getInstance()->sendDownloadRetryEvent(getSessionProxy(), getErrorName(code));
    return true;
}
