#include "core/LauncherEvent.h"

#include <cerrno>
#include <fcntl.h>
#include <semaphore.h>

#include "core/support/PlatformWrappers.h"
#include "util/Logger.h"

const char* const kLauncherSemaphoreName = "/A85A5299";

int waitForTheEventFromJRXToLaunchSLD() {
  quil::Logger* log = utilityLogger();
  sem_t* semaphore = ::sem_open(kLauncherSemaphoreName, O_CREAT, 0666, 0);
  if (semaphore == SEM_FAILED) {
    log->info("JRXasSLDLAuncher: The operation could not be performed without blocking error %d",
              errno);
    return -1;
  }
  int result = 0;
  int rc;
  while ((rc = ::sem_wait(semaphore)) != 0 && errno == EINTR) {
    log->info("Interrupteed due to some internal signal");
  }
  if (rc != 0) {
    const int error = errno;
    if (error == EINVAL || error == ETIMEDOUT) {
      log->info("waitForTheEventFromJRXToLaunchSLD: Erro either timeout or invalid semaphore %d",
                error);
      result = -1;
    } else if (error == EAGAIN) {
      log->info("The operation could not be performed without blocking error %d", error);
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
