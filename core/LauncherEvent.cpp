/*
 * Implements the launcher role: it blocks on a named POSIX semaphore until the semaphore is
 * posted, then builds the update-mode argument list and starts the desktop application. The wait
 * routine opens or creates the semaphore with count zero, waits, then closes and unlinks it. The
 * launch routine calls the wait first and launches only on a 0 result.
 */
#include "core/LauncherEvent.h"

#include <cerrno>
#include <fcntl.h>
#include <semaphore.h>

#include <string>
#include <vector>

#include "core/WorkflowManager.h"
#include "core/support/PlatformWrappers.h"
#include "util/Logger.h"

const char* const kLauncherSemaphoreName = "/A85A5299";

int waitForTheEventFromJRXToLaunchSLD() {
    quil::Logger* log = utilityLogger();
    // With O_CREAT and an initial value of 0, the launcher can open the semaphore before anything
    // posts to it, and then it blocks until a post.
    sem_t* semaphore = ::sem_open(kLauncherSemaphoreName, O_CREAT, 0666, 0);
    if (semaphore == SEM_FAILED) {
        log->info("JRXasSLDLAuncher: The operation could not be performed without blocking error %d", errno);
        return -1;
    }
    int result = 0;
    int rc;
    // A wait cut short by a signal is retried. Any other failure leaves the loop with rc nonzero.
    while ((rc = ::sem_wait(semaphore)) != 0 && errno == EINTR) {
        log->info("Interrupteed due to some internal signal");
    }
    if (rc != 0) {
        const int error = errno;
        if (error == EINVAL || error == ETIMEDOUT) {
            log->info("waitForTheEventFromJRXToLaunchSLD: Erro either timeout or invalid semaphore %d", error);
            result = -1;
        } else if (error == EAGAIN) {
            log->info("The operation could not be performed without blocking error %d", error);
            // EAGAIN yields 0, so the launch still follows.
            result = 0;
        } else {
            log->info("The operation could not be performed . Semaphore failed with some error %d", error);
            result = -1;
        }
        // One more try, as before; it cannot block for long on a broken handle.
        ::sem_trywait(semaphore);
    }
    log->info("Clsoing the semaphore");
    ::sem_close(semaphore);
    ::sem_unlink(kLauncherSemaphoreName);
    return result;
}

bool launchSLDWithJRXAsSLDLauncher(int argc, const char* const* argv) {
    quil::Logger* log = utilityLogger();
    log->info("Inside launchSLDWithJRXAsSLDLauncher");
    log->info("Going to wait for the event from JRX in auto update mode");
    if (waitForTheEventFromJRXToLaunchSLD() != 0) {
        log->error("JRXUtils", "Returing without laucnching either due to timeout or wait in event");
        return true;
    }
    log->info("Signal received from JRX in auto update mode. Going to launch SLD");
    std::vector<std::string> arguments;
    // Pointers into these strings stay valid while arguments lives, and the list ends in a null,
    // like argv.
    buildUpdateModeArguments(argc, argv, arguments);
    std::vector<const char*> pointers;
    for (const std::string& a : arguments) pointers.push_back(a.c_str());
    pointers.push_back(nullptr);
    launchSLDCInSLMMode(static_cast<int>(arguments.size()), pointers.data());
    log->info("Returning from the launch");
    // The caller receives true on every path.
    return true;
}
