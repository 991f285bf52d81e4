// Test support for the platform tests of code that must not wait without a
// bound on a file a user names: the FUSE stand-in of testing/slow-fs, whose
// one file opens only when the test lets it. Include from a *_test.cpp
// only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/ProcessInfo.h"

extern char** environ;

namespace platform_test {

// A descriptor that becomes readable when process `pid` ends.
inline int endOf(pid_t pid) {
    return platform::ProcessInfo::endDescriptor(pid);
}

// The file system of testing/slow-fs: one file, "file", whose opens are
// held until release(). Whatever the test does, the stand-in is ended and
// the mount removed when this object goes.
class SlowFileSystem {
public:
    // How long a test waits for the stand-in and for the code it tests: a
    // margin no machine uses up, far past that code's own time-out.
    static constexpr std::chrono::seconds kBound{120};

    SlowFileSystem() = default;
    SlowFileSystem(const SlowFileSystem&) = delete;
    SlowFileSystem& operator=(const SlowFileSystem&) = delete;
    ~SlowFileSystem() {
        release();
        if (standIn > 0) {
            const int end = endOf(standIn);
            struct pollfd ended = {end, POLLIN, 0};
            if (end < 0 || poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) != 1)
                kill(standIn, SIGKILL);
            if (end >= 0) close(end);
            int status = 0;
            while (waitpid(standIn, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (output >= 0) close(output);
        // A stand-in that died leaves its mount behind, answering nothing.
        if (!folder.empty() && mounted()) {
            if (geteuid() == 0) {
                umount2(folder.c_str(), MNT_DETACH);
            } else {
                const char* argv[] = {"fusermount3", "-u", "-z", "-q", folder.c_str(), nullptr};
                pid_t pid = -1;
                int status = 0;
                if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
                    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                    }
            }
        }
    }

    // What mountForThisProcess() did.
    enum class Mounted { kYes, kCannot, kFailed };

    // Makes the folder `at` (0700) and mounts the file system there, its
    // file owned by this process's user, seen by this process alone: as root, in a mount
    // namespace of its own, which the process keeps (nothing else on the
    // machine meets a held open). kCannot, with a reason to skip the test in
    // `why`, where this machine has no FUSE device or this user cannot
    // mount one; kFailed, with what went wrong, where root could not.
    Mounted mountForThisProcess(const std::string& at, std::string& why) {
        if (::mkdir(at.c_str(), 0700) != 0) {
            why = "cannot make " + at + ": " + std::strerror(errno);
            return Mounted::kFailed;
        }
        if (access("/dev/fuse", F_OK) != 0) {
            why = "this machine has no FUSE device (/dev/fuse)";
            return Mounted::kCannot;
        }
        if (geteuid() == 0 &&
            (unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
            why = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return Mounted::kFailed;
        }
        if (mount(at, getuid(), getgid(), why)) return Mounted::kYes;
        if (geteuid() != 0) {
            why = "no FUSE file system can be mounted here by this user: " + why;
            return Mounted::kCannot;
        }
        why = "the slow file system was not mounted: " + why;
        return Mounted::kFailed;
    }

    // Mounts the file system at `at`, an empty folder, its file owned by
    // `uid` and `gid`. False, with what the stand-in said in `why`, when it
    // could not be mounted.
    bool mount(const std::string& at, uid_t uid, gid_t gid, std::string& why) {
        // The stand-in's input a socket, so that a byte sent to a stand-in
        // that ended raises no SIGPIPE here.
        int in[2], out[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        const std::string program = std::string(JRX_BINARY_DIR) + "/testing/slow-fs/jrx_test_slow_fs";
        const std::string uidText = std::to_string(uid), gidText = std::to_string(gid);
        const char* argv[] = {program.c_str(), at.c_str(), uidText.c_str(), gidText.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        const int rc = posix_spawn(&standIn, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
        if (rc != 0) {
            standIn = -1;
            why = "cannot start " + program + ": " + std::strerror(rc);
            return false;
        }
        folder = at;
        std::string line;
        while (readLine(line)) {
            if (line == "mounted") return true;
            why += line + "\n";
        }
        if (why.empty()) why = "the stand-in ended without a word";
        return false;
    }

    // The process whose open of the file is held, as the stand-in tells it;
    // -1 when it tells of none.
    pid_t heldOpen() {
        std::string line;
        while (readLine(line))
            if (line.compare(0, 5, "open ") == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
        return -1;
    }

    // Answers every held open; the stand-in then unmounts and ends. (A
    // byte, not the input's end: a reader forked meanwhile holds it open.)
    void release() {
        if (input < 0) return;
        while (send(input, "\n", 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
        close(input);
        input = -1;
    }

private:
    // The next line the stand-in prints, waiting at most kBound. False at
    // its end or past the bound.
    bool readLine(std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        for (;;) {
            const size_t end = received.find('\n');
            if (end != std::string::npos) {
                line = received.substr(0, end);
                received.erase(0, end + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            struct pollfd ready = {output, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) return false;
            char buffer[512];
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            received.append(buffer, static_cast<size_t>(n));
        }
    }

    // Whether something other than the folder itself is seen at its path.
    bool mounted() const {
        struct stat at, parent;
        if (stat(folder.c_str(), &at) != 0) return true;  // a stand-in that died: not connected
        return stat(folder.substr(0, folder.rfind('/')).c_str(), &parent) != 0 || at.st_dev != parent.st_dev;
    }

    pid_t standIn = -1;
    int input = -1;
    int output = -1;
    std::string received;
    std::string folder;
};

// Whether `end`, a descriptor from endOf, tells within the tests' bound
// that its process has ended.
inline bool ends(int end) {
    struct pollfd ended = {end, POLLIN, 0};
    return end >= 0 &&
           poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(SlowFileSystem::kBound).count())) == 1;
}

// What waitid tells of child `pid` without reaping it: its pid once it has
// ended, 0 while it runs, -1 (errno ECHILD) once it has been reaped.
inline pid_t look(pid_t pid) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return -1;
    return info.si_pid;
}

}  // namespace platform_test

// In a test: makes the folder `at` and mounts `slow` there for this test
// process, or skips the test (no FUSE mount can be made here) or fails it,
// saying why.
#define JRX_MOUNT_SLOW_FILE_SYSTEM(slow, at)                        \
    do {                                                            \
        std::string slowWhy;                                        \
        switch ((slow).mountForThisProcess((at), slowWhy)) {        \
            case ::platform_test::SlowFileSystem::Mounted::kCannot: \
                GTEST_SKIP() << slowWhy;                            \
            case ::platform_test::SlowFileSystem::Mounted::kFailed: \
                FAIL() << slowWhy;                                  \
            case ::platform_test::SlowFileSystem::Mounted::kYes:    \
                break;                                              \
        }                                                           \
    } while (false)
