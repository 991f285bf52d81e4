#include "core/WorkflowManager.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "core/BridgeServices.h"
#include "core/ErrorMessages.h"
#include "core/JRXErrorCode.h"
#include "core/session/JRXSessionProxy.h"
#include "core/support/SystemCheck.h"
#include "telemetry/EtsReporter.h"
#include "ui/ViewMediator.h"
#include "util/Logger.h"

std::atomic<JRXSessionProxy*> WorkflowManager::sessionProxy{nullptr};
std::atomic<ViewMediator*> WorkflowManager::mediator{nullptr};

namespace {

const char* const kTag = "WorkflowManager";
const char* const kInitializingInstaller = "$$$/JRX/InstallPackage=Initializing Installer";

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// Whether a quit in `state` makes a run without a result yet a cancelled one.
// Not once the install has completed (the helper and the launch are what is
// left, and the product is installed), nor when the run is already ending
// with the result it has.
bool quitCancelsTheRun(int state) {
    return state != WorkflowState::LAUNCH_HELPER && state != WorkflowState::LAUNCH_PRV_OR_SLD &&
           state != WorkflowState::TERMINATE;
}

}  // namespace

struct WorkflowManager::ThreadStart {
    WorkflowManager* manager;
    int slot;
};

WorkflowManager::WorkflowManager() : systemCheck(new SystemCheck()) {}

WorkflowManager::~WorkflowManager() {
    stopThreads();
    // The termination step releases the locks; a run that never got there
    // must not leave them held or leak them.
    deleteLocks();
    if (verifiedDxlFd >= 0) close(verifiedDxlFd);
    // Forget the class-wide pointers this object set, unless another object
    // has set its own since.
    JRXSessionProxy* expected = initSession;
    if (initSession && sessionProxy.compare_exchange_strong(expected, nullptr)) mediator = nullptr;
    delete logger;
    delete pdmLogger;
}

void WorkflowManager::logAt(int level, const char* format, ...) {
    if (!logger) return;
    va_list args;
    va_start(args, format);
    logger->vlog(level, level >= quil::LEVEL_WARN ? kTag : nullptr, nullptr, format, args);
    va_end(args);
}

bool WorkflowManager::init(JRXSessionProxy* session, ViewMediator* viewMediator) {
    if (!session || !viewMediator) return false;
    sessionProxy = session;
    mediator = viewMediator;
    initSession = session;
    dxlPath.clear();
    initialised = true;
    delete logger;
    delete pdmLogger;
    logger = new quil::Logger("JRX", "", "SLD", "JRX", "WorkflowManager");
    pdmLogger = new quil::Logger("JRX", "", "SLD", "JRX", "PDM");
    return true;
}

JRXSessionProxy* WorkflowManager::getSessionProxy() {
    return sessionProxy;
}

ViewMediator* WorkflowManager::getViewMediator() {
    return mediator;
}

// ---------------------------------------------------------------------------
// Threads

void* WorkflowManager::threadEntry(void* arg) {
    ThreadStart* start = static_cast<ThreadStart*>(arg);
    WorkflowManager* manager = start->manager;
    int slot = start->slot;
    delete start;
    switch (slot) {
        case WORKFLOW_THREAD:
            manager->workflowThreadBody();
            break;
        case IPC_THREAD:
            manager->ipcThreadBody();
            manager->ipcReaderActive = false;
            break;
        case INSTALL_THREAD:
            manager->installThreadBody();
            manager->installThreadDone = true;
            break;
        default:
            break;
    }
    return nullptr;
}

bool WorkflowManager::startThread(int slot) {
    ThreadStart* start = new ThreadStart{this, slot};
    pthread_t handle;
    int rc = pthread_create(&handle, nullptr, &WorkflowManager::threadEntry, start);
    if (rc != 0) {
        delete start;
        logAt(quil::LEVEL_FATAL, "thread failed to resumed. Fatal Error. %d", rc);
        return false;
    }
    threads[slot] = handle;
    threadActive[slot] = true;
    threadNumbers[slot] = 0;
    return true;
}

bool WorkflowManager::joinThreadSlot(int slot) {
    if (!threadActive[slot]) return true;
    int rc = pthread_join(threads[slot], nullptr);
    if (rc != 0) logAt(quil::LEVEL_WARN, "failed to join with the current worker thread (%d)", threadNumbers[slot]);
    threadActive[slot] = false;
    threads[slot] = pthread_t();
    return rc == 0;
}

bool WorkflowManager::startWorkflowThread() {
    if (!initialised) {
        logAt(quil::LEVEL_WARN, "Thread is not initialized, so it cannot run");
        return false;
    }
    if (threadActive[WORKFLOW_THREAD]) {
        logAt(quil::LEVEL_WARN, "thread (%d) is already running. Closing it first", threadNumbers[WORKFLOW_THREAD]);
        running = false;
        joinThreadSlot(WORKFLOW_THREAD);
    }
    // Set only after the earlier thread is gone, or the new loop would stop
    // at once.
    stopWakeup.reset();
    running = true;
    if (!startThread(WORKFLOW_THREAD)) {
        running = false;
        return false;
    }
    return true;
}

bool WorkflowManager::startIpcThread() {
    if (threadActive[IPC_THREAD]) {
        logAt(quil::LEVEL_WARN, "thread (%d) is already running. Closing it first", threadNumbers[IPC_THREAD]);
        if (initialised) {
            getBridgeServices()->requestStop();
            joinThreadSlot(IPC_THREAD);
        }
    }
    ipcReaderActive = true;
    if (!startThread(IPC_THREAD)) {
        ipcReaderActive = false;
        return false;
    }
    return true;
}

bool WorkflowManager::startInstallThread() {
    if (threadActive[INSTALL_THREAD]) {
        logAt(quil::LEVEL_WARN, "thread (%d) is already running. Closing it first", threadNumbers[INSTALL_THREAD]);
        // The earlier install has ended by the time its start state runs
        // again; joining keeps its handle from being lost.
        joinThreadSlot(INSTALL_THREAD);
    }
    installThreadDone = false;
    return startThread(INSTALL_THREAD);
}

void WorkflowManager::workflowThreadBody() {
    while (running) {
        pause(kWindowPassMicros);
        if (!running) break;
        JRXSessionProxy* session = sessionProxy;
        if (!session) break;
        if (handleUserAction() && session->workflowState != WorkflowState::INSTALLING) executeState();
    }
}

void WorkflowManager::ipcThreadBody() {
    getBridgeServices()->readPackets();
}

void WorkflowManager::installThreadBody() {
    InstallThreadProc(this);
}

bool WorkflowManager::runSilent() {
    JRXSessionProxy* session = sessionProxy;
    if (!session) return false;
    if (session->runMode == JRXRunMode::AUTO_UPDATE && session->commandLine.hasKey("sldPipeName")) {
        std::string pipeName;
        session->commandLine.getValue("sldPipeName", pipeName);
        if (pipeName.empty()) {
            logAt(quil::LEVEL_ERROR, "Pipe name not passed from SLD to make the IPC channel");
            return false;
        }
        BridgeServices* bridge = getBridgeServices();
        bridge->setPipeName(pipeName);
        if (!bridge->initChannel()) {
            logAt(quil::LEVEL_ERROR, "HandShake with SLD failed");
            return false;
        }
        if (!startIpcThread()) {
            logAt(quil::LEVEL_ERROR, "Failed in creating the IPC thread");
            return false;
        }
    }
    stopWakeup.reset();
    running = true;
    while (running) {
        pause(kSilentPassMicros);
        if (!running) break;
        if (session->userDecision == UserDecision::Pending) {
            if (ipcReaderActive) continue;
            // Nobody is left to answer: without this the run would wait for
            // ever. Quit, which ends the run (or cancels a running install).
            logAt(quil::LEVEL_ERROR, "The desktop application is not listening; ending the run");
            session->userDecision = UserDecision::Quit;
        }
        if (session->userDecision == UserDecision::Quit && session->workflowState != WorkflowState::INSTALLING)
            session->workflowState = WorkflowState::TERMINATE;
        executeState();
    }
    return true;
}

bool WorkflowManager::stopThreads() {
    if (!initialised) return true;
    running = false;
    stopWakeup.wake();
    // Release what the threads may be waiting on, so every join ends: the
    // desktop-application reader, and an install library waiting for a
    // decision that nobody will give any more.
    if (threadActive[IPC_THREAD]) getBridgeServices()->requestStop();
    // The helper handshake may be waiting up to an hour on the workflow thread.
    getBridgeServices()->stopHelperHandshake();
    JRXSessionProxy* session = sessionProxy;
    if (session && threadActive[INSTALL_THREAD] && !installThreadDone) session->userDecision = UserDecision::Quit;
    joinThreadSlot(INSTALL_THREAD);
    joinThreadSlot(IPC_THREAD);
    joinThreadSlot(WORKFLOW_THREAD);
    return true;
}

// ---------------------------------------------------------------------------
// User actions

bool WorkflowManager::handleUserAction() {
    JRXSessionProxy* session = sessionProxy;
    if (!session) return false;
    // Checked before any pending action: nobody can answer a question or an
    // error screen any more.
    if (session->displayLost) return endRunForLostDisplay();
    // Take the action atomically, so one the window writes meanwhile is kept
    // for the next pass instead of being wiped out.
    int action = session->pendingUserAction.load();
    do {
        if (action == UserAction::AwaitingUser) return false;
    } while (!session->pendingUserAction.compare_exchange_weak(action, UserAction::None));

    switch (action) {
        case UserAction::CloseRequested:
            if (session->lastErrorRecoverable) {
                session->pendingUserAction = UserAction::AwaitingUser;
                session->userDecision = UserDecision::Pending;
                getViewMediator()->showConfirmatinoDialogForQuit();
            } else {
                session->workflowState = WorkflowState::TERMINATE;
            }
            return false;
        case UserAction::ProxyCredentialsSubmitted:
            EtsReporter::getInstance()->setProxyCredentials(session->proxyUserName.get(), session->proxyPassword.get());
            session->userDecision = UserDecision::Continue;
            return true;
        case UserAction::ProxyCredentialsCancelled:
            session->workflowState = WorkflowState::WAIT_FOR_USER;
            reportError(JRX_ERROR_PROXY_AUTHENTICATION_REQUIRED, false, false);
            return true;
        case UserAction::Retry:
            handleRetryOrLink();
            return true;
        case UserAction::QuitConfirmed: {
            session->userDecision = UserDecision::Quit;
            getViewMediator()->enableQuitButton(false);
            const int state = session->workflowState.load();
            if (state != WorkflowState::INSTALLING) {
                if (quitCancelsTheRun(state)) {
                    if (session->exitCode == 0) session->exitCode = JRX_ERROR_CANCELLED;
                } else if (state != WorkflowState::TERMINATE) {
                    logAt(quil::LEVEL_INFO, "The user quit after the install had completed; the run keeps its result");
                }
                session->workflowState = WorkflowState::TERMINATE;
            }
            return true;
        }
        case UserAction::QuitDeclined:
            session->userDecision = UserDecision::QuitDeclined;
            return false;
        default:
            return true;
    }
}

bool WorkflowManager::endRunForLostDisplay() {
    JRXSessionProxy* session = sessionProxy;
    if (!displayLossLogged) {
        displayLossLogged = true;
        logAt(quil::LEVEL_ERROR, "The installer window's display is gone; the run ends as if the user had quit");
        session->quitConfirmed = true;
    }
    const int state = session->workflowState.load();
    if (state == WorkflowState::INSTALLING) {
        // The install library takes the quit at its next callback; asked
        // again on every pass, since the install thread clears the decision
        // when it starts.
        session->userDecision = UserDecision::Quit;
        return true;
    }
    if (state != WorkflowState::TERMINATE) {
        session->userDecision = UserDecision::Quit;
        if (session->exitCode == 0 && quitCancelsTheRun(state)) session->exitCode = JRX_ERROR_CANCELLED;
        session->workflowState = WorkflowState::TERMINATE;
    }
    return true;
}

bool WorkflowManager::quitRequestedDuringDownload() {
    JRXSessionProxy* session = sessionProxy;
    if (!session) return false;
    // The stepping loop is being stopped: the download must not hold it.
    if (stopWakeup.isWoken()) return true;
    if (session->silent) return false;
    bool quit = session->displayLost;
    if (quit) {
        endRunForLostDisplay();
    } else {
        int action = session->pendingUserAction.load();
        if (action == UserAction::CloseRequested) {
            if (!session->pendingUserAction.compare_exchange_strong(action, UserAction::None)) return false;
            if (!session->lastErrorRecoverable) {
                quit = true;
            } else {
                // Only when nothing else arrived meanwhile, so no answer is
                // overwritten by the wait for this one.
                int none = UserAction::None;
                if (!session->pendingUserAction.compare_exchange_strong(none, UserAction::AwaitingUser)) return false;
                session->userDecision = UserDecision::Pending;
                // Blocks this thread until the user answers; the download
                // goes on meanwhile on its own threads.
                getViewMediator()->showConfirmatinoDialogForQuit();
                action = session->pendingUserAction.load();
            }
        }
        if (!quit && (action == UserAction::QuitConfirmed || action == UserAction::QuitDeclined)) {
            if (!session->pendingUserAction.compare_exchange_strong(action, UserAction::None)) return false;
            quit = action == UserAction::QuitConfirmed;
            if (!quit) session->userDecision = UserDecision::QuitDeclined;
        }
        if (quit) {
            logAt(quil::LEVEL_INFO, "The user quit while a download was running");
            session->userDecision = UserDecision::Quit;
            getViewMediator()->enableQuitButton(false);
        }
    }
    if (!quit) return false;
    session->exitCode = JRX_ERROR_CANCELLED;
    session->workflowState = WorkflowState::TERMINATE;
    return true;
}

void WorkflowManager::handleRetryOrLink() {
    JRXSessionProxy* session = sessionProxy;
    if (session->workflowState != WorkflowState::INSTALLING) return;
    session->userDecision = UserDecision::Continue;
    EtsReporter::getInstance()->sendDownloadRetryEvent(session, getErrorName(session->exitCode));
}

// ---------------------------------------------------------------------------
// Errors and progress

void WorkflowManager::reportError(int code, bool recoverable, bool retry) {
    JRXSessionProxy* session = sessionProxy;
    if (!session) return;
    if (code == 0) {
        // A failure without a code must neither end a run as a success nor
        // leave the window waiting with nothing shown.
        logAt(quil::LEVEL_ERROR, "A failure was reported without an error code; reporting %d", kJrxErrorWithoutCode);
        code = kJrxErrorWithoutCode;
    }
    if (code == JRX_ERROR_NETWORK_UNAVAILABLE) retry = false;
    ++reportCount;

    if (session->silent) {
        session->exitCode = code;
        session->lastErrorRecoverable = recoverable;
        if (session->runMode == JRXRunMode::AUTO_UPDATE) {
            // The decision is pending before the desktop application can see
            // the error, so a quick answer is never overwritten.
            session->userDecision = UserDecision::Pending;
            getBridgeServices()->sendError("", code, 0, recoverable);
        } else {
            session->workflowState = WorkflowState::TERMINATE;
        }
        return;
    }

    const bool awaitUser = retry || !recoverable;
    // The same warning is already on screen; the state retries itself.
    if (!awaitUser && session->exitCode == code) return;
    // Recorded before the run is marked as waiting for the user, so whoever
    // sees it waiting sees the error it waits on.
    session->exitCode = code;
    session->lastErrorRecoverable = recoverable;
    if (awaitUser) session->pendingUserAction = UserAction::AwaitingUser;
    showErrorMessage(recoverable, retry);
}

void WorkflowManager::showErrorMessage(bool recoverable, bool enableRetry) {
    JRXSessionProxy* session = sessionProxy;
    if (!session || !mediator) return;
    const int code = session->exitCode;
    ErrorMessageEntry entry = errorMessageFor(code, recoverable);
    switch (entry.display) {
        case ErrorDisplay::None:
            return;
        case ErrorDisplay::ProgressTitle:
            getViewMediator()->updateProgressTitle(localized(entry.literal));
            session->proxyDialogShown = true;
            return;
        case ErrorDisplay::ProxySheet:
            session->userDecision = UserDecision::Pending;
            logAt(quil::LEVEL_ERROR, "Prompting for proxy credentials");
            getViewMediator()->ShowProxyDialogWithTitle(localized(kAuthProxyErrorLabelLiteral),
                                                        localized(kAuthProxyUsernameLabelLiteral),
                                                        localized(kAuthProxyPasswordLabelLiteral));
            return;
        case ErrorDisplay::Message:
            break;
    }
    std::string message = localized(entry.literal);
    if (code == JRX_ERROR_INCOMPATIBLE_OS)
        session->utils.replacePlaceholder(message, systemCheck->getRequiredVersionString(), "");
    std::string suffix = localized(kErrorCodeSuffixLiteral);
    session->utils.replacePlaceholder(suffix, std::to_string(code), "");
    message += suffix;
    if (recoverable)
        getViewMediator()->enableWarningErrorScreen(message, enableRetry);
    else
        getViewMediator()->enableFatalErrorScreen(message, entry.supportLink);
}

void WorkflowManager::updateProgress(float percent, bool isComplete, bool isCancelEnabled) {
    JRXSessionProxy* session = sessionProxy;
    if (!session) return;
    const bool silent = session->silent;
    const bool updateMode = session->runMode == JRXRunMode::AUTO_UPDATE;
    if (silent && !updateMode) return;
    session->progressPercent = percent;
    if (!updateMode) {
        if (getViewMediator()) getViewMediator()->updateProgressPercent(percent);
    } else if (static_cast<int>(percent) > static_cast<int>(session->lastSentPercent.load())) {
        getBridgeServices()->sendProgress(percent, boolText(isComplete), boolText(isCancelEnabled), "false");
    }
    session->lastSentPercent = session->progressPercent.load();
}

void WorkflowManager::showProgressTitle() {
    JRXSessionProxy* session = sessionProxy;
    if (!session || !mediator) return;
    getViewMediator()->enableProgressScreenWithTitle(localized(kInitializingInstaller), true);
}

std::string WorkflowManager::getErrorName(int code) {
    const auto& names = EtsReporter::getInstance()->dxlStatusNames;
    auto it = names.find(code);
    if (it != names.end()) return it->second;
    return std::to_string(code);
}
