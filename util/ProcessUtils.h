// ProcessUtils: starts another program, an application bundle or any
// executable, as the platform's launcher does (platform::Launcher): in a
// session of its own, with an argument vector and never through a shell;
// from a root process, as the console user. The core launches the desktop
// application with it, the install-library bridge the application-manager
// host.
//
// Thread safety: no state; safe for concurrent use.
#ifndef JRX_UTIL_PROCESSUTILS_H
#define JRX_UTIL_PROCESSUTILS_H

#include <string>
#include <vector>

namespace quil {
class Logger;
}

class ProcessUtils {
public:
    ProcessUtils() = delete;

    // Starts the program or bundle at `path` with `args`. With `activate` it
    // opens as an application brought to the front and the call returns as
    // soon as it has started (waitForExit is ignored). Without `activate`,
    // waitForExit waits for the program to end and stores its exit status
    // (or the signal that ended it) in exitStatus. True when the program was
    // started; false, with nothing started, for an empty path, a path where
    // nothing exists, or a program that cannot run. The two plain integers
    // have no effect. Messages go to `logger` (component "ProcessUtils"),
    // else to the library log hook.
    static bool launchProcess(const std::string& path, const std::vector<std::string>& args, int unused1,
                              bool waitForExit, int* exitStatus, bool activate, int unused2,
                              quil::Logger* logger = nullptr);
};

#endif
