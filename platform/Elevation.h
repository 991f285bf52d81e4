// Elevation: runs a program with administrator rights through the elevation
// command named by the settings ("elevation.command", default "pkexec", the
// desktop's own password prompt; tests name "sudo -n" or a tool of their
// own). The command's words come first, then the program and its
// arguments, as one argument vector: never through a shell.
//
// Two forms: runAndWait starts the program and waits for it (the relaunch
// of the installer); start starts it without waiting and the caller reaps
// it later with reap (the helper process). Every child is reaped with
// waitpid.
//
// Thread safety: all functions are safe for concurrent use; a pid handed
// out by start is reaped by one caller only.
#ifndef JRX_PLATFORM_ELEVATION_H
#define JRX_PLATFORM_ELEVATION_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

class Elevation {
public:
    // Settings key of the elevation command and its default.
    static const char kCommandKey[];
    static const char kDefaultCommand[];

    // The elevation command's exit status when the user dismissed its
    // password prompt, and when it refused the rights (the caller is not
    // authorised or could not authenticate): pkexec's convention, which the
    // test tool follows. With either the program did not run.
    static constexpr int kDismissedStatus = 126;
    static constexpr int kRefusedStatus = 127;

    // How a child ended.
    struct Outcome {
        bool exited = false;  // ended by exit: exitStatus holds its status (0-255)
        int exitStatus = 0;
        bool signalled = false;  // ended by a signal: signal holds its number
        int signal = 0;
    };

    // The argument vector that runs `program` with `args` elevated: the
    // command's words (a first word without "/" is looked up in the system's
    // program folders), then the program, then the arguments. False when the
    // command is empty or its program cannot be found.
    static bool commandLine(const std::string& program, const std::vector<std::string>& args,
                            std::vector<std::string>& argv, std::string* error);

    // Starts the program elevated and waits for it. True when it was started
    // and reaped, with `outcome` telling how it ended; false, with the reason
    // in `error`, when it could not be started or waited for.
    static bool runAndWait(const std::string& program, const std::vector<std::string>& args, Outcome& outcome,
                           std::string* error);

    // Starts the program elevated without waiting; `pid` receives the child,
    // which the caller must reap with reap(). False, with the reason in
    // `error`, when it could not be started.
    static bool start(const std::string& program, const std::vector<std::string>& args, pid_t* pid, std::string* error);

    // Reaps a child of start(). With `wait` false it only looks: false when
    // the child is still running. True when the child was reaped (`outcome`
    // filled); false also when the pid is not a child of this process.
    static bool reap(pid_t pid, bool wait, Outcome& outcome);
};

}  // namespace platform

#endif
