/*
 * Implements an auto-reset event on a pthread mutex and condition variable. CreateEvnt builds an
 * event that starts unsignalled; SetEvnt marks it signalled and wakes one waiter; WaitforEvent
 * blocks until it is signalled or its time runs out, then resets it. The `notSignalled` flag, read
 * and written only under the event's mutex, carries the state between these calls. DestroyEvent
 * frees an event made by CreateEvnt.
 */
#include "util/Events.h"

#include "util/LibraryLog.h"
#include "util/Logger.h"

#include <cerrno>
#include <ctime>
#include <new>

QUIL_Event_t* CreateEvnt() {
    QUIL_Event_t* event = new (std::nothrow) QUIL_Event_t;
    if (!event) {
        utilLibraryLog(nullptr, quil::LEVEL_WARN, "QUILEvents", "Failed in CreateEvnt");
        return nullptr;
    }
    event->notSignalled = 0;
    if (pthread_mutex_init(&event->mutex, nullptr) != 0) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, "QUILEventsIntl", "Failed to initialise the Mutex");
        utilLibraryLog(nullptr, quil::LEVEL_WARN, "QUILEvents", "Failed in CreateEvnt");
        delete event;
        return nullptr;
    }
    pthread_condattr_t attr;
    bool ok = pthread_condattr_init(&attr) == 0;
    // Deadlines on the monotonic clock: a change of the wall clock must not
    // stretch or cut a wait.
    ok = ok && pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0;
    ok = ok && pthread_cond_init(&event->condition, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!ok) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, "QUILEventsIntl", "Failed to initialise the Condition Variable");
        pthread_mutex_destroy(&event->mutex);
        utilLibraryLog(nullptr, quil::LEVEL_WARN, "QUILEvents", "Failed in CreateEvnt");
        delete event;
        return nullptr;
    }
    // The new event is unsignalled, so a first wait blocks until SetEvnt is called.
    pthread_mutex_lock(&event->mutex);
    event->notSignalled = 1;
    pthread_mutex_unlock(&event->mutex);
    return event;
}

void SetEvnt(QUIL_Event_t* event) {
    if (!event) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, "QUILEvents", "NULL QUIL_Event_t object passed in SetEvnt ");
        return;
    }
    pthread_mutex_lock(&event->mutex);
    event->notSignalled = 0;
    // A set with no waiter is kept in the flag, and the next wait returns at once.
    pthread_cond_signal(&event->condition);
    pthread_mutex_unlock(&event->mutex);
}

int32_t WaitforEvent(QUIL_Event_t* event, int64_t milliseconds) {
    if (!event) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, "QUILEvents", "NULL QUIL_Event_t object passed in WaitforEvent ");
        return QUIL_EVENT_ERROR;
    }
    pthread_mutex_lock(&event->mutex);
    int rc = 0;
    if (event->notSignalled != 0) {
        // Both loops recheck the flag, so a spurious wakeup goes back to waiting.
        if (milliseconds == QUIL_EVENT_INFINITE) {
            while (event->notSignalled != 0 && rc == 0) rc = pthread_cond_wait(&event->condition, &event->mutex);
        } else {
            // A negative time acts like 0: an unsignalled event gives an immediate timeout.
            if (milliseconds < 0) milliseconds = 0;
            struct timespec deadline;
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
            // For example, 1500 ms from a clock at nanosecond 700000000 adds 1 s and makes
            // 1200000000 ns, and the carry below turns that into 1 more second and 200000000 ns.
            deadline.tv_nsec += static_cast<long>((milliseconds % 1000) * 1000000);
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            while (event->notSignalled != 0 && rc == 0)
                rc = pthread_cond_timedwait(&event->condition, &event->mutex, &deadline);
        }
    }
    // The flag decides, not the wait's result: a signal that arrived as the
    // time ran out still counts.
    int32_t result;
    if (event->notSignalled == 0)
        result = QUIL_EVENT_SIGNALLED;
    else if (rc == ETIMEDOUT)
        result = QUIL_EVENT_TIMEOUT;
    else
        result = QUIL_EVENT_ERROR;
    // Every wait, whatever its result, resets the event, so one SetEvnt releases one wait.
    event->notSignalled = 1;
    pthread_mutex_unlock(&event->mutex);
    return result;
}

int32_t DestroyEvent(QUIL_Event_t* event) {
    if (!event) {
        utilLibraryLog(nullptr, quil::LEVEL_ERROR, "QUILEvents", "NULL QUIL_Event_t object passed in DestroyEvent ");
        // Null is the only case that returns -1.
        return -1;
    }
    pthread_mutex_destroy(&event->mutex);
    pthread_cond_destroy(&event->condition);
    delete event;
    return 0;
}
