// The kernel's id of the calling thread, as printed in log lines.
// Safe from any thread.
#ifndef JRX_PLATFORM_THREADID_H
#define JRX_PLATFORM_THREADID_H

#include <cstdint>

namespace platform {

// The calling thread's own kernel thread id (a positive number).
int64_t currentThreadId();

}  // namespace platform

#endif
