#include "platform/Launcher.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/PropertyList.h"
#include "platform/Settings.h"
#include "platform/Users.h"

extern char** environ;

namespace platform {

namespace {

bool fail(std::string* error, const std::string& what, int code) {
    if (error != nullptr) *error = what + ": " + std::strerror(code);
    return false;
}

// Everything a child needs, prepared before forking so that the child only
// makes system calls.
struct Plan {
    std::string executable;
    std::vector<std::string> argStrings;
    std::vector<char*> argv;
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string home;
};

bool prepare(const std::string& path, const std::vector<std::string>& args, bool asConsoleUser, Plan& plan,
             std::string* error) {
    if (!Launcher::executableFor(path, plan.executable))
        return fail(error, "no program to start at " + path, errno != 0 ? errno : ENOENT);
    plan.argStrings.push_back(plan.executable);
    plan.argStrings.insert(plan.argStrings.end(), args.begin(), args.end());
    for (std::string& arg : plan.argStrings) plan.argv.push_back(&arg[0]);
    plan.argv.push_back(nullptr);

    std::string name;
    if (asConsoleUser && ::geteuid() == 0 && Users::consoleUser(plan.uid, name, plan.gid) && plan.uid != 0) {
        plan.drop = true;
        plan.groups = Users::groupsOf(name, plan.gid);
        struct stat home;
        if (!Users::homeFolderOf(plan.uid, plan.home) || ::stat(plan.home.c_str(), &home) != 0 ||
            !S_ISDIR(home.st_mode) || home.st_uid != plan.uid)
            plan.home = "/";  // start where any user may be
    }

    // The child keeps this process's environment; a program started for the
    // console user gets that user's identity variables.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string item = *entry;
        if (plan.drop && (item.compare(0, 5, "HOME=") == 0 || item.compare(0, 5, "USER=") == 0 ||
                          item.compare(0, 8, "LOGNAME=") == 0))
            continue;
        plan.envStrings.push_back(item);
    }
    if (plan.drop) {
        plan.envStrings.push_back("HOME=" + plan.home);
        plan.envStrings.push_back("USER=" + name);
        plan.envStrings.push_back("LOGNAME=" + name);
    }
    for (std::string& item : plan.envStrings) plan.envp.push_back(&item[0]);
    plan.envp.push_back(nullptr);
    return true;
}

// In a forked child: becomes the console user. Only system calls.
bool becomeUser(const Plan& plan) {
    if (::setgroups(plan.groups.size(), plan.groups.data()) != 0) return false;
    if (::setgid(plan.gid) != 0 || ::setuid(plan.uid) != 0) return false;
    // Make sure the change cannot be undone.
    if (::setuid(0) == 0) return false;
    return true;
}

// Attributes for posix_spawn: a new session, default signal handling and
// an empty signal mask whatever the calling thread has set.
struct SpawnAttributes {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    bool ready = false;
    explicit SpawnAttributes(const Plan& plan) {
        if (posix_spawnattr_init(&attr) != 0) return;
        if (posix_spawn_file_actions_init(&actions) != 0) {
            posix_spawnattr_destroy(&attr);
            return;
        }
        // The program gets standard input, output and error only: a descriptor
        // some thread opened without close-on-exec (a library's socket, a file
        // of root's) must not reach a program of the console user.
        if (posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attr);
            return;
        }
        ready = true;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (plan.drop) posix_spawn_file_actions_addchdir_np(&actions, plan.home.c_str());
    }
    ~SpawnAttributes() {
        if (!ready) return;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

struct Report {
    int error;  // 0 when started
    pid_t pid;
};

bool writeReport(int fd, const Report& report) {
    return ::write(fd, &report, sizeof report) == static_cast<ssize_t>(sizeof report);
}

// Reads one report; false at end of file.
bool readReport(int fd, Report& report) {
    size_t got = 0;
    char* out = reinterpret_cast<char*>(&report);
    while (got < sizeof report) {
        ssize_t n = ::read(fd, out + got, sizeof report - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

pid_t waitFor(pid_t pid, int& status) {
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Starts the program as a direct child (for run). Returns its pid or -1.
pid_t spawnChild(const Plan& plan, std::string* error) {
    if (!plan.drop) {
        SpawnAttributes spawn(plan);
        if (!spawn.ready) {
            fail(error, "cannot prepare to start " + plan.executable, ENOMEM);
            return -1;
        }
        pid_t pid = -1;
        int rc =
            posix_spawn(&pid, plan.executable.c_str(), &spawn.actions, &spawn.attr, plan.argv.data(), plan.envp.data());
        if (rc != 0) {
            fail(error, "cannot start " + plan.executable, rc);
            return -1;
        }
        return pid;
    }
    // posix_spawn cannot change the user: fork, change, exec, and report an
    // exec failure through a pipe that closes on a successful exec.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        fail(error, "cannot start " + plan.executable, errno);
        return -1;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        const int code = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        fail(error, "cannot start " + plan.executable, code);
        return -1;
    }
    if (pid == 0) {
        ::close(fds[0]);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::setsid() < 0 || !becomeUser(plan)) {
            writeReport(fds[1], Report{errno != 0 ? errno : EPERM, 0});
            ::_exit(127);
        }
        // As for posix_spawn above: nothing but 0-2 passes the exec (the report
        // pipe is close-on-exec already). Best effort on kernels without it.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            // Older kernels: the descriptors opened close-on-exec still close.
        }
        if (::chdir(plan.home.c_str()) != 0 && ::chdir("/") != 0) {
            // Start anyway: the working folder does not matter to a desktop program.
        }
        ::execve(plan.executable.c_str(), plan.argv.data(), plan.envp.data());
        writeReport(fds[1], Report{errno, 0});
        ::_exit(127);
    }
    ::close(fds[1]);
    Report report{0, 0};
    const bool failed = readReport(fds[0], report);
    ::close(fds[0]);
    if (failed) {
        int status;
        waitFor(pid, status);
        fail(error, "cannot start " + plan.executable, report.error);
        return -1;
    }
    return pid;
}

}  // namespace

bool Launcher::executableFor(const std::string& path, std::string& executable) {
    errno = 0;
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        if (errno == 0) errno = ENOENT;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        executable = path;
        return true;
    }
    std::string bundle = path;
    while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
    const std::string macos = bundle + "/Contents/MacOS";
    struct stat folder;
    if (::stat(macos.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        errno = EISDIR;
        return false;
    }
    std::string name;
    std::string plistError;
    std::unique_ptr<PropertyList> info = PropertyList::readFile(bundle + "/Contents/Info.plist", plistError);
    if (!info || !info->stringForKey("CFBundleExecutable", name) || name.empty() ||
        name.find('/') != std::string::npos || name == "." || name == "..") {
        name = bundle.substr(bundle.find_last_of('/') + 1);
        const std::string suffix = ".app";
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            name.resize(name.size() - suffix.size());
    }
    const std::string candidate = macos + "/" + name;
    struct stat file;
    if (::stat(candidate.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
        errno = ENOENT;
        return false;
    }
    executable = candidate;
    return true;
}

bool Launcher::run(const std::string& path, const std::vector<std::string>& args, bool asConsoleUser, int* exitStatus,
                   std::string* error) {
    Plan plan;
    if (!prepare(path, args, asConsoleUser, plan, error)) return false;
    pid_t pid = spawnChild(plan, error);
    if (pid < 0) return false;
    int status = 0;
    if (waitFor(pid, status) < 0) return fail(error, "cannot wait for " + plan.executable, errno);
    if (exitStatus != nullptr) {
        if (WIFEXITED(status))
            *exitStatus = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            *exitStatus = WTERMSIG(status);
        else
            *exitStatus = status;
    }
    return true;
}

bool Launcher::start(const std::string& path, const std::vector<std::string>& args, bool asConsoleUser, pid_t* pidOut,
                     std::string* error) {
    Plan plan;
    if (!prepare(path, args, asConsoleUser, plan, error)) return false;
    SpawnAttributes spawn(plan);
    if (!spawn.ready) return fail(error, "cannot prepare to start " + plan.executable, ENOMEM);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(error, "cannot start " + plan.executable, errno);
    // The intermediate process starts the program and ends at once; the
    // program is then no child of ours and is reaped by the system.
    pid_t middle = ::fork();
    if (middle < 0) {
        const int code = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return fail(error, "cannot start " + plan.executable, code);
    }
    if (middle == 0) {
        ::close(fds[0]);
        if (plan.drop && !becomeUser(plan)) {
            writeReport(fds[1], Report{errno != 0 ? errno : EPERM, 0});
            ::_exit(1);
        }
        pid_t pid = -1;
        int rc =
            posix_spawn(&pid, plan.executable.c_str(), &spawn.actions, &spawn.attr, plan.argv.data(), plan.envp.data());
        writeReport(fds[1], Report{rc, rc == 0 ? pid : 0});
        ::_exit(rc == 0 ? 0 : 1);
    }
    ::close(fds[1]);
    Report report{EIO, 0};
    const bool got = readReport(fds[0], report);
    ::close(fds[0]);
    int status;
    waitFor(middle, status);
    if (!got) return fail(error, "cannot start " + plan.executable, EIO);
    if (report.error != 0) return fail(error, "cannot start " + plan.executable, report.error);
    if (pidOut != nullptr) *pidOut = report.pid;
    return true;
}

bool Launcher::bringToFront(pid_t pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool Launcher::openUrl(const std::string& url, std::string* error) {
    const std::string opener = Settings::instance().getString("launcher.url_opener", "/usr/bin/xdg-open");
    pid_t pid = 0;
    return start(opener, {url}, true, &pid, error);
}

}  // namespace platform
