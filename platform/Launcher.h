// Launcher: starts programs and application bundles the way the platform's
// application launcher does. A program runs in a session of its own, with
// the given argument vector and never through a shell. A root process
// starts a desktop program as the console user (groups, group and user
// changed in the child before the program runs; the calling process keeps
// its own identity).
//
// Every child is reaped: run() waits for its child; start() starts the
// program through a short-lived intermediate process that is reaped at
// once, so the program is never left a zombie of this process.
//
// Thread safety: all functions are safe for concurrent use.
#ifndef JRX_PLATFORM_LAUNCHER_H
#define JRX_PLATFORM_LAUNCHER_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

class Launcher {
public:
    // The executable to start for `path`: an application bundle (a folder
    // holding Contents/MacOS) gives the executable its Contents/Info.plist
    // names (CFBundleExecutable), else the bundle's name without ".app"; any
    // other path is its own executable. False when none can be found.
    static bool executableFor(const std::string& path, std::string& executable);

    // Starts `path` (argument 0 is the path itself, then `args`) and waits for
    // it to end. exitStatus receives its exit code, or the number of the
    // signal that ended it. False, with the reason in `error`, when it could
    // not be started.
    static bool run(const std::string& path, const std::vector<std::string>& args, bool asConsoleUser, int* exitStatus,
                    std::string* error);

    // Starts `path` without waiting for it; returns once the program is
    // running (its executable was loaded) with its process id in `pid`.
    // False, with the reason in `error`, when it could not be started.
    static bool start(const std::string& path, const std::vector<std::string>& args, bool asConsoleUser, pid_t* pid,
                      std::string* error);

    // Brings the program with process id `pid` to the front. The Linux
    // desktop decides focus itself, so this only tells whether the process
    // exists.
    static bool bringToFront(pid_t pid);

    // Opens `url` in the console user's browser through the desktop's URL
    // opener (the setting launcher.url_opener; xdg-open by default), which
    // gets the URL as its one argument. Does not wait for it. False, with
    // the reason in `error`, when the opener could not be started.
    static bool openUrl(const std::string& url, std::string* error);
};

}  // namespace platform

#endif
