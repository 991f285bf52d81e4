// Test support: a private X server (Xvfb) for the tests that show the
// window. The server takes a free display number from 100 up (never :0,
// whose socket owner may be taken for the console user by tests running at
// the same time, nor a desktop's own displays) and reports it once it
// accepts clients; the object then points DISPLAY at it (and keeps the
// toolkit off any desktop bus). The server is stopped when the object goes.
// Header only and free of the project's libraries. One object per test
// program, made on the main thread before any window is opened.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace testsupport {

class XvfbServer {
public:
    XvfbServer() { start(); }
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Whether an Xvfb program exists on this machine.
    static bool installed() { return access("/usr/bin/Xvfb", X_OK) == 0; }

    bool ok() const { return !display_.empty(); }
    // ":<number>"; empty when the server did not start.
    const std::string& display() const { return display_; }
    // Why the server did not start.
    const std::string& error() const { return error_; }

private:
    void start() {
        if (!installed()) {
            error_ = "Xvfb is not installed (package xvfb)";
            return;
        }
        // Test programs starting at the same time begin at different numbers;
        // a server whose number is taken ends at once, and the next is tried.
        const int first = 100 + static_cast<int>(getpid() % 400);
        for (int i = 0; i < 40 && display_.empty(); ++i) {
            error_.clear();
            startOn(first + i);
        }
        if (!display_.empty()) {
            setenv("DISPLAY", display_.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            setenv("GDK_BACKEND", "x11", 1);
            setenv("NO_AT_BRIDGE", "1", 1);
        }
    }

    void startOn(int displayNumber) {
        const std::string wanted = ":" + std::to_string(displayNumber);
        int fds[2];
        if (pipe(fds) != 0) {
            error_ = "pipe failed";
            return;
        }
        const std::string fd = std::to_string(fds[1]);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            setpgid(0, 0);
            // A test program that is killed takes its server with it (the
            // server belongs to the thread that starts it: the main thread).
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            execl("/usr/bin/Xvfb", "Xvfb", wanted.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                  "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            error_ = "fork failed";
            return;
        }
        // The number arrives once the server accepts clients.
        std::string number;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            const ssize_t n = read(fds[0], &c, 1);
            if (n <= 0) break;
            if (c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            error_ = "Xvfb did not report a display";
            stop();
            return;
        }
        display_ = ":" + number;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace testsupport
