// The launcher role's wake-up: a process started as launcher waits on the
// named semaphore "/A85A5299" until the updating bootstrapper posts it, then
// launches the desktop application.
//
// The semaphore holds only a count and the updating process (root) and the
// launcher (the user) must both open it, so it is made with mode 0666; the
// wait has no time-out because waiting is the launcher's whole role (it ends
// when posted or killed).
//
// Thread safety: called once, on the launcher's main thread.
#ifndef JRX_CORE_LAUNCHEREVENT_H
#define JRX_CORE_LAUNCHEREVENT_H

// The semaphore's name.
extern const char* const kLauncherSemaphoreName;

// 0 when the semaphore was posted, -1 when it could not be opened or the
// wait failed. Closes and unlinks the semaphore when it was opened.
int waitForTheEventFromJRXToLaunchSLD();

// launchSLDWithJRXAsSLDLauncher (declared with the workflow's routines) is
// defined beside it: it waits here, then launches the desktop application.

#endif
