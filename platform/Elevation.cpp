/*
 * Turns the configured elevation command into one argument vector ahead of the program and its
 * arguments, starts it with posix_spawn (no shell, no search path), and reaps the child with
 * waitpid. commandLine feeds start, and runAndWait is start followed by a blocking reap; a caller
 * of start must reap the pid itself. The setting is read on every commandLine call, so a changed
 * command applies from the next start.
 */
#include "platform/Elevation.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/Settings.h"

extern char** environ;

namespace platform {

const char Elevation::kCommandKey[] = "elevation.command";
const char Elevation::kDefaultCommand[] = "pkexec";

namespace {

// Where a bare command name is looked for; the search path of the
// environment is not used.
const char* const kProgramFolders[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"};

// Follows links; access checks the real user's execute right, so a directory or a file without the
// x bit fails.
bool isExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Always returns false, so each failure is a single return; `error` may be null.
bool fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
}

// Resets first, so a status that is neither exit nor signal leaves both flags false.
void fillOutcome(int status, Elevation::Outcome& outcome) {
    outcome = Elevation::Outcome();
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signalled = true;
        outcome.signal = WTERMSIG(status);
    }
}

}  // namespace

bool Elevation::commandLine(const std::string& program, const std::vector<std::string>& args,
                            std::vector<std::string>& argv, std::string* error) {
    argv.clear();
    // Split on whitespace only: "sudo -n" gives two words, and quotes are not understood, so no
    // word can hold a space.
    std::istringstream words(Settings::instance().getString(kCommandKey, kDefaultCommand));
    std::string word;
    while (words >> word) argv.push_back(word);
    // An empty or all-blank setting, such as "" or "  ", yields no words.
    if (argv.empty()) return fail(error, "no elevation command is set");
    // "pkexec" becomes the first executable match, such as "/usr/bin/pkexec"; a name with any "/",
    // even a relative one, is checked as it stands.
    if (argv[0].find('/') == std::string::npos) {
        std::string found;
        for (const char* folder : kProgramFolders) {
            std::string candidate = std::string(folder) + "/" + argv[0];
            if (isExecutableFile(candidate)) {
                found = candidate;
                break;
            }
        }
        if (found.empty()) return fail(error, "elevation command not found: " + argv[0]);
        argv[0] = found;
    } else if (!isExecutableFile(argv[0])) {
        return fail(error, "elevation command cannot run: " + argv[0]);
    }
    // With "sudo -n", "/opt/prog" and {"--x"}, and sudo in /usr/bin: {"/usr/bin/sudo", "-n",
    // "/opt/prog", "--x"}.
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return true;
}

bool Elevation::start(const std::string& program, const std::vector<std::string>& args, pid_t* pid,
                      std::string* error) {
    std::vector<std::string> words;
    if (!commandLine(program, args, words, error)) return false;
    std::vector<char*> argv;
    // These point into `words`, which is not changed again and outlives the spawn.
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    // The command gets standard input, output and error only: nothing this
    // process opened without close-on-exec reaches a program run as root.
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return fail(error, "could not prepare the start");
    if (::posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return fail(error, "could not prepare the start");
    }
    pid_t child = -1;
    int rc = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number rather than setting errno.
    if (rc != 0) return fail(error, std::string("could not start ") + argv[0] + ": " + std::strerror(rc));
    if (pid != nullptr) *pid = child;
    return true;
}

bool Elevation::reap(pid_t pid, bool wait, Outcome& outcome) {
    // waitpid treats 0 and negative pids as process groups or any child, so they are rejected.
    if (pid <= 0) return false;
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    // 0 (still running under WNOHANG) or -1 (not a child) returns false and leaves `outcome` as it
    // was.
    if (rc != pid) return false;
    fillOutcome(status, outcome);
    return true;
}

bool Elevation::runAndWait(const std::string& program, const std::vector<std::string>& args, Outcome& outcome,
                           std::string* error) {
    pid_t pid = -1;
    if (!start(program, args, &pid, error)) return false;
    if (!reap(pid, true, outcome)) return fail(error, std::string("waitpid failed: ") + std::strerror(errno));
    return true;
}

}  // namespace platform
