/*
 * Runs a System V semaphore operation, either retrying without limit or against a deadline on the
 * monotonic clock. The time left is worked out again before each retry, so interruptions never
 * stretch the total wait past `timeoutMs`.
 */
#include "platform/SysVSemaphore.h"

#include <cerrno>
#include <ctime>

namespace platform {

namespace {

int64_t monotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int semaphoreOperation(int semid, struct sembuf* ops, size_t count, int64_t timeoutMs) {
    if (timeoutMs < 0) {
        for (;;) {
            if (semop(semid, ops, count) == 0) return 0;
            if (errno != EINTR) return -1;
        }
    }
    const int64_t deadline = monotonicMs() + timeoutMs;
    for (;;) {
        int64_t left = deadline - monotonicMs();
        // Once the deadline has passed, a zero wait still tries the operation once without
        // blocking. For example, 2500 ms left gives 2 s and 500000000 ns.
        if (left < 0) left = 0;
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(left / 1000);
        ts.tv_nsec = static_cast<long>((left % 1000) * 1000000);
        if (semtimedop(semid, ops, count, &ts) == 0) return 0;
        if (errno == EINTR) continue;
        return -1;  // EAGAIN: the time ran out
    }
}

}  // namespace platform
