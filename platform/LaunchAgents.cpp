#include "platform/LaunchAgents.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/GivenUpChildren.h"
#include "platform/ProcessInfo.h"
#include "platform/ScopedFd.h"
#include "platform/Settings.h"

namespace platform {

const char* const LaunchAgents::kLoaderKey = "launchagents.loader";
const char* const LaunchAgents::kDefaultLoader = "/bin/launchctl";

std::vector<std::string> LaunchAgents::loaderArguments(const std::string& plistPath) {
    std::vector<std::string> argv;
    const std::string loader = Settings::instance().getString(kLoaderKey, kDefaultLoader);
    size_t pos = 0;
    while (pos < loader.size()) {
        const size_t start = loader.find_first_not_of(" \t", pos);
        if (start == std::string::npos) break;
        size_t end = loader.find_first_of(" \t", start);
        if (end == std::string::npos) end = loader.size();
        argv.push_back(loader.substr(start, end - start));
        pos = end;
    }
    if (argv.empty()) return argv;
    argv.push_back("load");
    argv.push_back("-wF");
    argv.push_back(plistPath);
    return argv;
}

int LaunchAgents::load(const std::string& plistPath, uid_t uid, gid_t gid, std::string* errorText) {
    // Loaders given up by earlier calls that have ended since.
    GivenUpChildren::reap();
    const std::vector<std::string> args = loaderArguments(plistPath);
    if (args.empty() || args[0].empty() || args[0][0] != '/') {
        if (errorText) *errorText = "no absolute loader command in the settings";
        return -1;
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const bool dropToUser = (::geteuid() == 0 && uid != 0);
    // A pipe with close-on-exec tells the parent whether exec succeeded.
    int report[2];
    if (::pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (errorText) *errorText = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (errorText) *errorText = std::string("fork: ") + std::strerror(errno);
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls from here on.
        ::close(report[0]);
        int err = 0;
        if (dropToUser) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) err = errno;
        }
        // The loader gets standard input, output and error only (the report
        // pipe is close-on-exec already). Best effort on older kernels.
        if (err == 0 && ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            // Older kernels: the descriptors opened close-on-exec still close.
        }
        if (err == 0) {
            ::execv(argv[0], argv.data());
            err = errno;
        }
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    ScopedFd startReport(report[0]);
    ScopedFd ended(ProcessInfo::endDescriptor(pid));
    if (ended.get() < 0) {
        if (errorText) *errorText = std::string("pidfd_open: ") + std::strerror(errno);
        GivenUpChildren::giveUp(pid);
        return -1;
    }
    // One bound for the whole run, the start included: the pipe need not
    // close at the exec (a child forked meanwhile by another thread may hold
    // it), the user may stop the child once it is theirs, and the loader may
    // open the property list on a file system of the user's making that
    // never answers. A child killed then may not end until its open does:
    // it is not waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            GivenUpChildren::giveUp(pid);
            if (errorText) *errorText = "the loader did not finish in time";
            return -1;
        }
        struct pollfd ready = {ended.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled > 0) break;
        if (polled < 0 && errno != EINTR) {
            if (errorText) *errorText = std::string("poll: ") + std::strerror(errno);
            GivenUpChildren::giveUp(pid);
            return -1;
        }
    }
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) GivenUpChildren::giveUp(pid);
    if (r != pid) return -1;
    // All the child wrote is in the pipe now: an errno when the loader did
    // not start.
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(startReport.get(), &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof childErr)) {
        if (errorText) *errorText = std::string("cannot start the loader: ") + std::strerror(childErr);
        return -1;
    }
    if (!WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace platform
