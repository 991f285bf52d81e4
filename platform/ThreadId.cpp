/*
 * Returns the kernel's id for the calling thread through the gettid system call.
 */
#include "platform/ThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

int64_t currentThreadId() {
    return static_cast<int64_t>(::syscall(SYS_gettid));
}

}  // namespace platform
