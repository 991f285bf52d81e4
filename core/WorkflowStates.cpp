// The work of each workflow state and the transitions between them.
#include <string>

#include "core/BridgeServices.h"
#include "core/JRXErrorCode.h"
#include "core/session/JRXSessionProxy.h"
#include "core/support/SystemCheck.h"
#include "core/WorkflowManager.h"
#include "telemetry/EtsReporter.h"
#include "ui/ViewMediator.h"
#include "util/Logger.h"

namespace {

// Keys handed to localized(), which returns an empty string when there is no session proxy, so a
// title set from one of them can be blank.
const char* const kInstallingSldc = "$$$/JRX/InstallSLDC=Installing Skyloom desktop";
const char* const kDownloadingSldc = "$$$/JRX/DownloadingSLDC=Downloading Skyloom desktop";
const char* const kLaunchingSldc = "$$$/JRX/LaunchSLDC=Launching Skyloom desktop";
const char* const kLaunchingPrv = "$$$/JRX/Launch=Launching Pravik";
const char* const kInternalError = "$$$/JRX/InternalError=Installer failed to initialize.";

// The pause after the desktop application was launched, with the bar at 99.5.
const unsigned kAfterLaunchMicros = 5000000;

}  // namespace

// Runs the work of the current state once per call. Each step either moves workflowState on or
// reports an error. INSTALLING, INSTALL_FAILED and unknown values do nothing here, so those states
// last until other code changes workflowState.
void WorkflowManager::executeState() {
    JRXSessionProxy* session = getSessionProxy();
    if (!session) return;
    // The state is loaded once, so a change made by another thread during this call cannot switch
    // which step runs.
    const int state = session->workflowState.load();
    onStep(state);
    switch (state) {
        case WorkflowState::INIT_SCREEN:
            stepInitScreen();
            break;
        case WorkflowState::BOOTSTRAP:
            stepBootstrap();
            break;
        case WorkflowState::JRX_LOCK:
            stepJrxLock();
            break;
        case WorkflowState::BOOTSTRAPPER_LOCK:
            stepBootstrapperLock();
            break;
        case WorkflowState::SYSTEM_CHECK:
            stepSystemCheck();
            break;
        case WorkflowState::DEPLOYMENT_LOCK_CHECK:
            stepDeploymentLockCheck();
            break;
        case WorkflowState::DOWNLOAD_APPLICATION_XML:
            stepDownloadApplicationXml();
            break;
        case WorkflowState::READ_APPLICATION_XML:
            stepReadApplicationXml();
            break;
        case WorkflowState::DOWNLOAD_DXL:
            stepDownloadDxl();
            break;
        case WorkflowState::LOAD_DXL:
            stepLoadDxl();
            break;
        case WorkflowState::VALIDATE_DXL:
            stepValidateDxl();
            break;
        case WorkflowState::LAUNCH_HELPER:
            stepLaunchHelper();
            break;
        case WorkflowState::INSTALL:
            stepInstall();
            break;
        // The install thread started in stepInstall moves the state on from here; this pass only
        // waits.
        case WorkflowState::INSTALLING:
            break;
        case WorkflowState::INSTALL_FAILED:
            break;
        case WorkflowState::LAUNCH_PRV_OR_SLD:
            stepLaunchPrvOrSld();
            break;
        case WorkflowState::TERMINATE:
            stepTerminate();
            break;
        case WorkflowState::WAIT_FOR_USER:
            stepWaitForUser();
            break;
        default:
            break;
    }
}

// The first step goes straight to SYSTEM_CHECK. The usual chain is SYSTEM_CHECK, BOOTSTRAP,
// BOOTSTRAPPER_LOCK, JRX_LOCK (skipped in silent ESD runs), DEPLOYMENT_LOCK_CHECK, then reading or
// downloading the application XML.
void WorkflowManager::stepInitScreen() {
    logAt(quil::LEVEL_TRACE, "Initializing screen");
    showProgressTitle();
    getSessionProxy()->workflowState = WorkflowState::SYSTEM_CHECK;
}

void WorkflowManager::stepSystemCheck() {
    JRXSessionProxy* session = getSessionProxy();
    updateProgress(1.0f, false, false);

    // Both flags start true but are read only when the volume test succeeded. If either test
    // fails, or no console user home is found, the case check is skipped and the run goes on.
    bool rootCaseSensitive = true;
    bool homeCaseSensitive = true;
    const bool rootTested = isCaseSensitiveVolume("/", rootCaseSensitive);
    std::string home;
    // The && skips the home volume test when no home folder was found, leaving homeTested false.
    const bool homeTested = getConsoleUserHomeFolder(home) && isCaseSensitiveVolume(home, homeCaseSensitive);
    if (rootTested && homeTested && (rootCaseSensitive || homeCaseSensitive)) {
        // Example: root case-insensitive and home case-sensitive gives the user-folder message and
        // the same error code as a case-sensitive root.
        if (rootCaseSensitive)
            logAt(quil::LEVEL_ERROR, "Drive is Case sensitive. Cannot Install.");
        else
            logAt(quil::LEVEL_ERROR, "User folder is Case sensitive. Cannot Install.");
        reportError(JRX_ERROR_CASE_SENSITIVE_VOLUME, false, false);
        return;
    }

    // checkSystemRequirements returns 0 on a pass, 1 when the check data is missing or invalid,
    // and JRX_ERROR_INCOMPATIBLE_OS when the OS is not supported. Any non-zero value falls through
    // to the second requirement check below.
    if (checkSystemRequirements() == 0) {
        logAt(quil::LEVEL_INFO, "SLDC System requirements check passed");
        session->workflowState = WorkflowState::BOOTSTRAP;
        return;
    }

    const bool esd = session->runMode == JRXRunMode::ESD;
    // Reuses the path that checkSystemRequirements stored in the session. If that function failed
    // before storing it, the session's earlier value is used.
    if (!systemCheck->initPrvRequirement(session->systemCheckXmlPath, true, esd)) {
        logAt(quil::LEVEL_FATAL, "PRV System check information not available or is Invalid.");
        logAt(quil::LEVEL_ERROR, "Unknown error during system requirements check");
        reportError(JRX_ERROR_SYSTEM_CHECK_UNAVAILABLE, false, false);
        return;
    }
    if (systemCheck->isOSVersionSupported()) {
        logAt(quil::LEVEL_INFO, "PRV System requirements check passed");
        session->workflowState = WorkflowState::BOOTSTRAP;
    } else {
        logAt(quil::LEVEL_FATAL, "PRV System check failed");
        logAt(quil::LEVEL_ERROR, "FAILED to meet the system requirements");
        reportError(JRX_ERROR_INCOMPATIBLE_OS, false, false);
    }
}

// Stores the system check XML path in the session before testing it, so the fallback in
// stepSystemCheck can read the same file.
int WorkflowManager::checkSystemRequirements() {
    JRXSessionProxy* session = getSessionProxy();
    std::string path;
    if (!getSystemCheckXmlPath(path)) {
        logAt(quil::LEVEL_FATAL, "System check information not available or is Invalid");
        return 1;
    }
    session->systemCheckXmlPath = path;
    if (!systemCheck->initSldcRequirement(path, true, session->runMode == JRXRunMode::ESD)) {
        logAt(quil::LEVEL_FATAL, "SLDC System check information not available or is Invalid");
        return 1;
    }
    if (systemCheck->isOSVersionSupported()) return 0;
    logAt(quil::LEVEL_FATAL, "SLDC System check failed");
    return JRX_ERROR_INCOMPATIBLE_OS;
}

// In ESD and PRODUCT_MEDIA runs, telemetry is switched to the quil event codes before anything
// else can report. Proxy credentials are loaded before the product info is read. The result is
// whatever productInfo.initialize returns.
bool WorkflowManager::bootstrap() {
    JRXSessionProxy* session = getSessionProxy();
    if (session->runMode == JRXRunMode::ESD || session->runMode == JRXRunMode::PRODUCT_MEDIA)
        EtsReporter::getInstance()->useQuilEventCodes = true;
    loadProxyCredentials();
    std::string path;
    if (!getProductInfoXmlPath(path)) {
        logAt(quil::LEVEL_FATAL, "Product Info information not available or is Invalid");
        return false;
    }
    session->productInfoXmlPath = path;
    return session->productInfo.initialize(path, true);
}

// Every bootstrap failure, including a missing product info path, is reported as
// JRX_ERROR_FILE_CORRUPTED.
void WorkflowManager::stepBootstrap() {
    if (!bootstrap()) {
        logAt(quil::LEVEL_ERROR, "FAILED to bootstart the JRX");
        reportError(JRX_ERROR_FILE_CORRUPTED, false, false);
        return;
    }
    updateProgress(2.0f, false, false);
    logAt(quil::LEVEL_INFO, "Bootstrap JRX is successful");
    getSessionProxy()->workflowState = WorkflowState::BOOTSTRAPPER_LOCK;
}

void WorkflowManager::stepBootstrapperLock() {
    JRXSessionProxy* session = getSessionProxy();
    if (!acquireBootstrapperLock()) {
        reportError(JRX_ERROR_INSTALLER_RUNNING, true, false);
        return;
    }
    // Silent ESD runs skip the JRX lock and go straight to the deployment lock check.
    session->workflowState = (session->runMode == JRXRunMode::ESD && session->silent)
                                 ? WorkflowState::DEPLOYMENT_LOCK_CHECK
                                 : WorkflowState::JRX_LOCK;
}

void WorkflowManager::stepJrxLock() {
    if (!acquireJrxLock()) {
        reportError(JRX_ERROR_INSTALLER_RUNNING, true, false);
        return;
    }
    getSessionProxy()->workflowState = WorkflowState::DEPLOYMENT_LOCK_CHECK;
    showProgressTitle();
}

void WorkflowManager::stepDeploymentLockCheck() {
    JRXSessionProxy* session = getSessionProxy();
    // A non-zero probe result is itself the error code that is reported.
    const int probe = probeDeploymentLocks();
    if (probe != 0) {
        reportError(probe, true, false);
        return;
    }
    // The application XML is downloaded only outside ESD, and only when the path is empty or the
    // file is missing. ESD always reads the existing file.
    const std::string applicationXmlPath = session->applicationXmlPath;
    const bool haveApplicationXml = !applicationXmlPath.empty() && pathExists(applicationXmlPath);
    session->workflowState = (session->runMode == JRXRunMode::ESD || haveApplicationXml)
                                 ? WorkflowState::READ_APPLICATION_XML
                                 : WorkflowState::DOWNLOAD_APPLICATION_XML;
    if (!session->silent) {
        showProgressTitle();
        logAt(quil::LEVEL_INFO, "Deployment lock check passed");
    }
}

// A failed download counts as a quit when the manager is stopping, or when a run with a UI has
// already been moved to TERMINATE. Then no error is reported.
bool WorkflowManager::downloadEndedByQuit() const {
    const JRXSessionProxy* session = sessionProxy;
    return isStopping() || (!session->silent && session->workflowState == WorkflowState::TERMINATE);
}

void WorkflowManager::stepDownloadApplicationXml() {
    JRXSessionProxy* session = getSessionProxy();
    // The count is taken before the download. If downloadApplicationXml reports an error itself,
    // the count changes and the generic report below is not sent.
    const unsigned reportsBefore = reportCount.load();
    if (downloadApplicationXml()) {
        // Clearing the remembered failure state makes the next failure in any state count as new.
        repeatedFailureState = 0;
        logAt(quil::LEVEL_INFO, "Successfully downloaded application xml at path %s",
              session->applicationXmlPath.c_str());
        showProgressTitle();
        updateProgress(3.0f, false, false);
        return;
    }
    // A quit needs no error report or log entry.
    if (downloadEndedByQuit()) return;
    if (isNewFailure(WorkflowState::DOWNLOAD_APPLICATION_XML))
        logAt(quil::LEVEL_ERROR, "Failed in  downloading application xml at path %s",
              session->applicationXmlPath.c_str());
    // A failure that nobody reported would retry this state on every pass
    // for ever.
    if (reportCount.load() == reportsBefore && session->workflowState == WorkflowState::DOWNLOAD_APPLICATION_XML)
        reportError(kJrxErrorWithoutCode, false, false);
}

// Keeps repeated retries from flooding the log. It returns false only when both the state and the
// session exit code match the last failure it recorded. Example: two DOWNLOAD_DXL failures with
// exit code 5 log once; a third with code 7 logs again.
bool WorkflowManager::isNewFailure(int state) {
    const int code = getSessionProxy()->exitCode.load();
    if (repeatedFailureState == state && repeatedFailureCode == code) return false;
    repeatedFailureState = state;
    repeatedFailureCode = code;
    return true;
}

void WorkflowManager::stepReadApplicationXml() {
    JRXSessionProxy* session = getSessionProxy();
    // Any parse failure is reported as a corrupted application XML, whatever the cause.
    if (!parseApplicationsXml(session->applicationXmlPath)) {
        logAt(quil::LEVEL_ERROR, "Failed in reading applicationInfo xml");
        reportError(JRX_ERROR_CORRUPTED_APPLICATION_XML, false, false);
        return;
    }
    showProgressTitle();
    readSldVersions();
    const int mode = session->runMode;
    // Only LEGACY, AUTO_UPDATE and REPAIR download the library. Other modes go straight to
    // LOAD_DXL without the signer check in stepValidateDxl.
    session->workflowState =
        (mode == JRXRunMode::LEGACY || mode == JRXRunMode::AUTO_UPDATE || mode == JRXRunMode::REPAIR)
            ? WorkflowState::DOWNLOAD_DXL
            : WorkflowState::LOAD_DXL;
}

void WorkflowManager::stepDownloadDxl() {
    JRXSessionProxy* session = getSessionProxy();
    // A failure without a download code is named like one reported without a
    // code, so telemetry and the report agree.
    int errorCode = kJrxErrorWithoutCode;
    const unsigned reportsBefore = reportCount.load();
    // On success this step does not set the next state; only the progress reaches 5.
    if (compareAndDownloadDXL(errorCode)) {
        repeatedFailureState = 0;
        logAt(quil::LEVEL_INFO, "Successfully downloaded dxl at path %s ", dxlPath.c_str());
        showProgressTitle();
        updateProgress(5.0f, false, false);
        return;
    }
    if (downloadEndedByQuit()) return;
    // Telemetry is sent for every failure that is not a quit, while the log below is written only
    // for new failures. errorCode stays kJrxErrorWithoutCode unless compareAndDownloadDXL sets it.
    EtsReporter::getInstance()->sendDXLDownloadErrorEvent(session, getErrorName(errorCode));
    if (isNewFailure(WorkflowState::DOWNLOAD_DXL)) logAt(quil::LEVEL_ERROR, "Failed in DOWNLOAD DXL ");
    if (reportCount.load() == reportsBefore && session->workflowState == WorkflowState::DOWNLOAD_DXL)
        reportError(kJrxErrorWithoutCode, false, false);
}

// getSignerChain keeps the checked file's descriptor in verifiedDxlFd, so the signer test below
// applies to the same file that is later loaded. A missing or refused signature and a wrong signer
// are reported with different codes.
void WorkflowManager::stepValidateDxl() {
    JRXSessionProxy* session = getSessionProxy();
    std::string chain;
    if (!getSignerChain(dxlPath, chain)) {
        logAt(quil::LEVEL_ERROR, "could not get the CANameChain of the library %s", dxlPath.c_str());
        reportError(JRX_ERROR_FILE_CORRUPTED, false, false);
        return;
    }
    if (!isMakerSigned(chain)) {
        logAt(quil::LEVEL_ERROR,
              "DXL Validation Failed:Process certificate didnt match to Tarvo certificate! CANameChain: %s",
              chain.c_str());
        reportError(JRX_ERROR_DXL_VALIDATION_FAILURE, false, false);
        return;
    }
    session->workflowState = WorkflowState::LOAD_DXL;
    showProgressTitle();
    logAt(quil::LEVEL_INFO, "dxl validation successful");
}

// Every load failure is reported as JRX_ERROR_FILE_CORRUPTED.
void WorkflowManager::stepLoadDxl() {
    if (!loadDxl()) {
        logAt(quil::LEVEL_INFO, "DXL loading failed");
        reportError(JRX_ERROR_FILE_CORRUPTED, false, false);
        return;
    }
    logAt(quil::LEVEL_INFO, "DXL loading is successful");
    showProgressTitle();
    getSessionProxy()->workflowState = WorkflowState::INSTALL;
}

void WorkflowManager::stepInstall() {
    JRXSessionProxy* session = getSessionProxy();
    ViewMediator* view = getViewMediator();
    // ESD runs show the installing title; all other modes show the downloading title, with the
    // second argument true.
    if (session->runMode == JRXRunMode::ESD)
        view->enableProgressScreenWithTitle(localized(kInstallingSldc), false);
    else
        view->enableProgressScreenWithTitle(localized(kDownloadingSldc), true);
    // WorkflowState::INSTALLING is entered before the thread exists: a quick install thread
    // moves the state on, and that move must not be overwritten.
    session->workflowState = WorkflowState::INSTALLING;
    // If the thread cannot start, the run ends at once with an error exit code and no error
    // screen.
    if (!startInstallThread()) {
        // Without an install the run must not end as a success.
        session->exitCode = JRX_ERROR_FILE_CORRUPTED;
        session->workflowState = WorkflowState::TERMINATE;
    }
}

void WorkflowManager::stepLaunchHelper() {
    JRXSessionProxy* session = getSessionProxy();
    // The install has completed and nothing is left to cancel: the quit
    // controls stay off until the launch is over, as they are in a run that
    // never showed an error screen (whose Retry leaves them on). The empty
    // title keeps the title shown.
    if (!session->silent) getViewMediator()->enableProgressScreenWithTitle("", false);
    // The helper is launched in every mode except AUTO_UPDATE. A failed launch is only logged, and
    // the workflow still moves on to LAUNCH_PRV_OR_SLD.
    if (session->runMode != JRXRunMode::AUTO_UPDATE) {
        logAt(quil::LEVEL_INFO, "Installation mode is not update. So going to launch PRV Helper");
        BridgeServices* bridge = getBridgeServices();
        const int result = bridge->launchPRVHelper();
        if (result == 0) {
            // The reinit message is sent before the channel is closed, and only when a helper
            // connection exists.
            if (session->helperConnected) {
                bridge->sendReinitToHelper();
                bridge->closeHelperChannel();
            }
        } else {
            logAt(quil::LEVEL_WARN, "Failed to launch PRVHelper process!");
            logAt(quil::LEVEL_FATAL, "WorkflowManager: Failed to launch PRVHelper");
        }
    }
    session->workflowState = WorkflowState::LAUNCH_PRV_OR_SLD;
}

void WorkflowManager::stepLaunchPrvOrSld() {
    JRXSessionProxy* session = getSessionProxy();
    ViewMediator* view = getViewMediator();
    logAt(quil::LEVEL_INFO, "Launching Tarvo Skyloom");

    // When no launch is wanted, the step prepares the customized input, shows the launching title
    // at 99.5 and, in AUTO_UPDATE, wakes the waiting launcher. It then terminates. This branch
    // returns before the quit button is enabled and before the launch agent is loaded.
    if (!session->shouldLaunchSld) {
        logAt(quil::LEVEL_INFO, "Inside LAUNCH_PRV_OR_SLD. But it should not launch SLD, so setting event");
        checkCustomizedMode();
        if (session->launchKind == LaunchKind::Customized) {
            std::string path = session->slmInputXmlPath;
            // The session path is replaced only when the XML was created; otherwise the earlier
            // path stays.
            if (createSLMInputXmlFromProductXml(path)) session->slmInputXmlPath = path;
        }
        view->updateProgressTitle(localized(isSldcSupported() ? kLaunchingSldc : kLaunchingPrv));
        view->updateProgressPercent(99.5f);
        if (session->runMode == JRXRunMode::AUTO_UPDATE) {
            logAt(quil::LEVEL_INFO, "Update Mode. Going to signal the JRX as SLD Laucnher to laucnh SLD");
            signalLauncherProcess();
        }
        logAt(quil::LEVEL_INFO, "Inside LAUNCH_PRV_OR_SLD. Setting state to Terminate JRX");
        session->workflowState = WorkflowState::TERMINATE;
        return;
    }

    // Read once, so the title and the launch agent decision below use the same answer.
    const bool sldcSupported = isSldcSupported();
    if (!launchApplication()) {
        logAt(quil::LEVEL_FATAL, "Failed to launch application after installation");
        view->enableFatalErrorScreen(localized(kInternalError), true);
        // A run whose application did not start is not a success.
        session->exitCode = JRX_ERROR_FILE_NOT_FOUND;
        // The fatal screen waits for the user instead of ending the run; see stepWaitForUser.
        session->workflowState = WorkflowState::WAIT_FOR_USER;
    } else {
        view->updateProgressTitle(localized(sldcSupported ? kLaunchingSldc : kLaunchingPrv));
        view->updateProgressPercent(99.5f);
        // 5000000 microseconds becomes 5000 ms in pause, which waits on stopWakeup through the
        // clock.
        pause(kAfterLaunchMicros);
        session->workflowState = WorkflowState::TERMINATE;
    }
    // Reached after a launch success or failure, so the fatal error screen also gets a working
    // quit button.
    view->enableQuitButton(true);
    if (sldcSupported) loadLaunchAgent();
}

// Locks are released before the UI is closed. Clearing running is the only effect that silent runs
// get besides the lock release.
void WorkflowManager::stepTerminate() {
    JRXSessionProxy* session = getSessionProxy();
    releaseLocks();
    if (!session->silent) getViewMediator()->closeUI();
    running = false;
}

// A silent run has no user to answer the error screen, so it stops here. A run with a UI stays in
// this state until another part of the code changes it.
void WorkflowManager::stepWaitForUser() {
    if (getSessionProxy()->silent) running = false;
}
