#include "platform/LaunchAgents.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

namespace {

void sleepMs(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

int LaunchAgents::load(const std::string& plistPath, uid_t uid, gid_t gid, std::string* errorText) {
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
    if (::pipe2(report, O_CLOEXEC) != 0) {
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
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);

    int status = 0;
    int waited = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && waited < kTimeoutMs) {
        sleepMs(10);
        waited += 10;
    }
    if (r == 0) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (errorText) *errorText = "the loader did not finish in time";
        return -1;
    }
    if (n == static_cast<ssize_t>(sizeof childErr)) {
        if (errorText) *errorText = std::string("cannot start the loader: ") + std::strerror(childErr);
        return -1;
    }
    if (r < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace platform
