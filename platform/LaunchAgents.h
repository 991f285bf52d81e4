// LaunchAgents: loads a launch agent (a property list that describes a
// program to start at login) for one user.
//
// The loader is the command that the settings name ("launchagents.loader",
// default "/bin/launchctl"; blanks separate the program from fixed leading
// arguments). It is started with an argument vector, never through a shell:
//   <loader...> load -wF <plist>
// When the caller is root and the user is another one, the loader runs as
// that user (its uid, primary gid and no supplementary groups).
//
// Thread safety: safe for concurrent use; each call starts its own child and
// reaps it before returning, unless it gave the child up (see load()).
#ifndef JRX_PLATFORM_LAUNCHAGENTS_H
#define JRX_PLATFORM_LAUNCHAGENTS_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

class LaunchAgents {
public:
    static const char* const kLoaderKey;
    static const char* const kDefaultLoader;
    // How long load() waits for the loader before stopping it.
    static const int kTimeoutMs = 30000;

    // The argument vector that load() runs for `plistPath` (program first).
    // Empty when the loader setting is empty.
    static std::vector<std::string> loaderArguments(const std::string& plistPath);

    // Runs the loader for `plistPath` as the user `uid`/`gid` and waits for it.
    // Returns the loader's exit status (0 to 255), or -1 when it could not be
    // started, was killed by a signal or did not finish in time. Waits at most
    // kTimeoutMs, the start included: a child still running then (a loader
    // in an open its file system does not answer, say) is killed and not
    // waited for; a later call reaps it once it has ended. `errorText`, when
    // given, receives a description of a failure to start or of the time-out.
    static int load(const std::string& plistPath, uid_t uid, gid_t gid, std::string* errorText = nullptr);
};

}  // namespace platform

#endif
