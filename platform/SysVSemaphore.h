// System V semaphore operation with a bound on the wait. The installer's
// shared semaphores may be held by processes of other users; every wait on
// them is bounded so that a hung holder cannot stop the waiter forever.
//
// Thread safety: safe for concurrent use.
#ifndef JRX_PLATFORM_SYSVSEMAPHORE_H
#define JRX_PLATFORM_SYSVSEMAPHORE_H

#include <cstddef>
#include <cstdint>
#include <sys/sem.h>

namespace platform {

// semop() that waits at most `timeoutMs` milliseconds (negative: no limit).
// Returns 0 on success, else -1 with errno set (EAGAIN when the time ran
// out, EINTR restarts are handled inside).
int semaphoreOperation(int semid, struct sembuf* ops, size_t count, int64_t timeoutMs);

}  // namespace platform

#endif
