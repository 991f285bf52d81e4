// QUIL_Event_t: an auto-reset event with waits in milliseconds, reached only
// through the flat functions below. A signal given while nobody waits stays
// until the next wait, which then returns at once; two signals before one
// wait count as one; each successful wait consumes the signal.
//
// Thread safety: SetEvnt and WaitforEvent may be called from any threads at
// once; DestroyEvent only when no thread uses the event any more.
#ifndef JRX_UTIL_EVENTS_H
#define JRX_UTIL_EVENTS_H

#include <cstdint>
#include <pthread.h>

struct QUIL_Event_t {
    pthread_mutex_t mutex;
    pthread_cond_t condition;  // waits measured on the monotonic clock
    int32_t notSignalled;      // 1 while not signalled, 0 once signalled
};

// WaitforEvent results.
enum { QUIL_EVENT_SIGNALLED = 0, QUIL_EVENT_TIMEOUT = 1, QUIL_EVENT_ERROR = 2 };

// Wait without limit.
const int64_t QUIL_EVENT_INFINITE = -1;

// A new, not signalled event owned by the caller until DestroyEvent; NULL on
// failure (logged "Failed in CreateEvnt").
QUIL_Event_t* CreateEvnt();

// Signals the event and wakes one waiter. NULL is logged and ignored.
void SetEvnt(QUIL_Event_t* event);

// Waits until the event is signalled or `milliseconds` have passed (-1: no
// limit; other negative values count as 0). 0 when signalled (the signal
// is consumed), 1 when the time ran out (the event stays not signalled),
// 2 for a NULL handle or a wait error. The limit is one absolute deadline:
// spurious wake-ups never lengthen the wait, and a signal that lands
// together with the deadline is not lost.
int32_t WaitforEvent(QUIL_Event_t* event, int64_t milliseconds);

// Frees the event: 0, or -1 for NULL.
int32_t DestroyEvent(QUIL_Event_t* event);

#endif
