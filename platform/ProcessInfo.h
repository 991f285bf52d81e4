// ProcessInfo: facts about the running process that the installer asks the
// platform for: its identifiers, its effective user and that user's home
// folder, whether a debugger traces it, and when a process it started ends.
//
// Thread safety: all functions are safe for concurrent use.
#ifndef JRX_PLATFORM_PROCESSINFO_H
#define JRX_PLATFORM_PROCESSINFO_H

#include <string>
#include <sys/types.h>

namespace platform {

class ProcessInfo {
public:
    static pid_t processId();
    static uid_t effectiveUserId();
    // The home folder of the effective user, from the user database (never
    // from the environment). False when the user has no record.
    static bool homeFolder(std::string& path);
    // True while a debugger (any tracer) is attached to this process.
    static bool isBeingTraced();
    // A descriptor, owned by the caller, that becomes readable once process
    // `pid` (a child not yet reaped) has ended, so that its end can be
    // waited for with a bound; -1 with errno when none can be had.
    static int endDescriptor(pid_t pid);
};

}  // namespace platform

#endif
