// The workflow's reach into the platform and its neighbours: clock, text
// look-ups, file tests, volumes, code signers, the launch agent and the
// launcher's wake-up semaphore. Each is one virtual operation so tests can
// replace what cannot run here.
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/session/JRXSessionProxy.h"
#include "core/support/PlatformWrappers.h"
#include "core/support/SystemCheck.h"
#include "core/WorkflowManager.h"
#include "util/Logger.h"
#include "util/SignatureVerifier.h"

namespace {
// The semaphore on which a launcher process waits for the updating process.
const char* const kLauncherSemaphore = "/A85A5299";
}  // namespace

void WorkflowManager::pause(unsigned micros) {
    clock->waitMs(stopWakeup, static_cast<int64_t>(micros / 1000));
}

std::string WorkflowManager::localized(const char* literal) {
    std::string text;
    JRXSessionProxy* session = getSessionProxy();
    if (session) session->utils.getLocalizedString(literal, text);
    return text;
}

bool WorkflowManager::pathExists(const std::string& path) {
    return fileExistsAtPath(path.c_str());
}

bool WorkflowManager::isCaseSensitiveVolume(const std::string& path, bool& caseSensitive) {
    return ::isCaseSensitiveVolume(path.c_str(), caseSensitive);
}

bool WorkflowManager::getConsoleUserHomeFolder(std::string& home) {
    return ::getConsoleUserHomeFolder(home);
}

bool WorkflowManager::isSldcSupported() {
    return systemCheck->isSldcSupported();
}

void WorkflowManager::loadLaunchAgent() {
    executeLaunchdPlistLoadCommand();
}

void WorkflowManager::signalLauncherProcess() {
    // Mode 0666: the launcher may run as another user and must open it.
    sem_t* semaphore = sem_open(kLauncherSemaphore, O_CREAT, 0666, 0);
    if (semaphore == SEM_FAILED) {
        logAt(quil::LEVEL_ERROR,
              "Auto Update Mode. Create Event Failed. Failed to send signal to JRX as SLD Launcher %d", errno);
        return;
    }
    logAt(quil::LEVEL_INFO,
          "Auto Update Mode. Create Event Successful. Going to signal the JRX as SLD Laucnher to laucnh SLD");
    if (sem_post(semaphore) != 0) {
        logAt(quil::LEVEL_ERROR, "Auto Update Mode. Faield in setting the event to  %d", errno);
        sem_close(semaphore);
        return;
    }
    sem_close(semaphore);
    sem_unlink(kLauncherSemaphore);
    logAt(quil::LEVEL_INFO, "Auto Update Mode: Sent the event to JRX as SLDLUancher to Launch SLD");
}

bool WorkflowManager::getSignerChain(const std::string& path, std::string& chain) {
    chain.clear();
    // Verify through one descriptor and keep it open, so the library loaded
    // later is exactly the file whose signer was checked.
    // Without blocking: a FIFO in the library's place (the media may be a
    // user's folder) must not hold the check.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        logAt(quil::LEVEL_ERROR, "The signature of %s is not checked: %s", path.c_str(), strerror(errno));
        return false;
    }
    std::string why;
    if (SignatureVerifier::getCANameChain(fd, chain, &why) != 0) {
        // Why it was refused: expired or not yet valid, changed bytes, an
        // untrusted or too long chain.
        logAt(quil::LEVEL_ERROR, "The signature of %s is refused: %s", path.c_str(), why.c_str());
        close(fd);
        return false;
    }
    if (verifiedDxlFd >= 0) close(verifiedDxlFd);
    verifiedDxlFd = fd;
    return true;
}

bool WorkflowManager::isMakerSigned(const std::string& chain) {
    return SignatureVerifier::isMakerSigned(chain);
}
