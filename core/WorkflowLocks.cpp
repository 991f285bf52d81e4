// The workflow's inter-process locks: the bootstrapper's binary lock, the JRX
// counting lock, the probes of other installers' locks, and their release at
// termination. Every attempt is non-blocking: taken at once or refused.
#include "core/BridgeServices.h"
#include "core/JRXErrorCode.h"
#include "core/session/JRXSessionProxy.h"
#include "core/WorkflowManager.h"
#include "util/BinarySemaphoreLock.h"
#include "util/Logger.h"
#include "util/SemaphoreLock.h"

namespace {
// The key file every installer of the maker uses for these locks.
const char* const kSharedKeyFile = "/tmp";
}  // namespace

// Returns true at once when this object already holds the lock. On refusal the lock object is
// deleted and the pointer nulled, so a later pass builds a fresh one, and a null pointer always
// means the lock is not held. A success resets the logged flag, so the next streak of refusals is
// logged once again.
bool WorkflowManager::acquireBootstrapperLock() {
    if (bootstrapperLock) return true;
    bootstrapperLock = new BinarySemaphoreLock(lockIds.bootstrapper, lockIds.keyFile.c_str());
    if (bootstrapperLock->tryAcquire()) {
        logAt(quil::LEVEL_INFO, "Bootstrapper Lock acquired");
        bootstrapperLockFailureLogged = false;
        return true;
    }
    delete bootstrapperLock;
    bootstrapperLock = nullptr;
    if (!bootstrapperLockFailureLogged) logAt(quil::LEVEL_ERROR, "Failed to acquire Bootstrapper Lock");
    bootstrapperLockFailureLogged = true;
    return false;
}

bool WorkflowManager::acquireJrxLock() {
    if (jrxLock) return true;
    // The shared key file picks the form without a key path (third argument 0, null path); any
    // other key file, such as a test's, is passed on with third argument 2.
    jrxLock = lockIds.keyFile == kSharedKeyFile ? new SemaphoreLock(lockIds.jrx, 1, 0, nullptr, 0)
                                                : new SemaphoreLock(lockIds.jrx, 1, 2, lockIds.keyFile.c_str(), 0);
    if (jrxLock->tryAcquire()) {
        logAt(quil::LEVEL_INFO, "JRX Lock acquired");
        jrxLockFailureLogged = false;
        return true;
    }
    delete jrxLock;
    jrxLock = nullptr;
    if (!jrxLockFailureLogged) logAt(quil::LEVEL_ERROR, "Failed to acquire JRX Lock");
    jrxLockFailureLogged = true;
    return false;
}

// The credential store is touched before either lock is let go. A failed release is only logged;
// the object is still deleted and nulled, so the result is true in every case.
bool WorkflowManager::releaseLocks() {
    JRXSessionProxy* session = getSessionProxy();
    if (session && session->rememberCredentials) touchCredentialStore();
    if (bootstrapperLock) {
        if (!bootstrapperLock->release()) logAt(quil::LEVEL_ERROR, "Failed to release bootstrapper lock");
        delete bootstrapperLock;
        bootstrapperLock = nullptr;
    }
    if (jrxLock) {
        if (!jrxLock->release()) logAt(quil::LEVEL_ERROR, "Failed to release jrx lock");
        delete jrxLock;
        jrxLock = nullptr;
    }
    getBridgeServices()->requestStop();
    return true;
}

int WorkflowManager::probeDeploymentLocks() {
    // All three probes are made before any decision.
    const char* keyFile = lockIds.keyFile.c_str();
    const bool shared = lockIds.keyFile == kSharedKeyFile;
    const bool binary1 = utilIsBinarySemaphoreLockHeld(lockIds.deploymentBinary1, keyFile);
    const bool binary2 = utilIsBinarySemaphoreLockHeld(lockIds.deploymentBinary2, keyFile);
    const bool counting = utilIsSemaphoreLockHeld(lockIds.deploymentCounting, kDeploymentCountingProbeMax,
                                                  shared ? 0 : 2, shared ? nullptr : keyFile, 0);
    // Binary probes win: with binary2 and counting both held, the result is
    // JRX_ERROR_INSTALLER_RUNNING, not JRX_ERROR_PRV_RUNNING.
    if (binary1 || binary2) return JRX_ERROR_INSTALLER_RUNNING;
    if (counting) return JRX_ERROR_PRV_RUNNING;
    return 0;
}

void WorkflowManager::deleteLocks() {
    // No release call is made here. Deleting a null pointer does nothing, so calling this after
    // releaseLocks changes nothing.
    delete bootstrapperLock;
    bootstrapperLock = nullptr;
    delete jrxLock;
    jrxLock = nullptr;
}
