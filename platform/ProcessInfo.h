// ProcessInfo: facts about the running process that the installer asks the
// platform for: its identifiers, its effective user and that user's home
// folder, and whether a debugger traces it.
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
};

}  // namespace platform

#endif
