// Test support: a private X server (Xvfb) for the tests that show the
// window. The server takes a free display number from 100 up (never :0,
// whose socket owner may be taken for the console user by tests running at
// the same time, nor a desktop's own displays) and reports it once it
// accepts clients; the object then points DISPLAY at it (and keeps the
// toolkit off any desktop bus). The server is stopped when the object goes.
// A server made with a cookie lets in only clients that offer it: the
// cookie is in an authority file of its own (made with xauth), which
// XAUTHORITY then names. Header only and free of the project's libraries.
// One object per test program, made on the main thread before any window is
// opened.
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
    enum Access { kAnyClient, kCookie };

    explicit XvfbServer(Access access = kAnyClient) : cookie_(access == kCookie) { start(); }
    ~XvfbServer() {
        stop();
        if (!authorityFile_.empty()) {
            unlink(authorityFile_.c_str());
            rmdir(authorityFile_.substr(0, authorityFile_.rfind('/')).c_str());
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Whether an Xvfb program exists on this machine.
    static bool installed() { return access("/usr/bin/Xvfb", X_OK) == 0; }
    // Whether xauth, which makes the cookie's file, exists on this machine.
    static bool xauthInstalled() { return access("/usr/bin/xauth", X_OK) == 0; }

    bool ok() const { return !display_.empty(); }
    // ":<number>"; empty when the server did not start.
    const std::string& display() const { return display_; }
    // Why the server did not start.
    const std::string& error() const { return error_; }
    // With a cookie: the authority file that holds it (root's, mode 0600).
    const std::string& authorityFile() const { return authorityFile_; }

    // Ends the server now, as a server that goes away under its clients.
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

private:
    void start() {
        if (!installed()) {
            error_ = "Xvfb is not installed (package xvfb)";
            return;
        }
        if (cookie_ && !makeAuthorityFolder()) return;
        // Test programs starting at the same time begin at different numbers;
        // a server whose number is taken ends at once, and the next is tried.
        const int first = 100 + static_cast<int>(getpid() % 400);
        for (int i = 0; i < 40 && display_.empty(); ++i) {
            error_.clear();
            startOn(first + i);
        }
        if (!display_.empty()) {
            setenv("DISPLAY", display_.c_str(), 1);
            if (cookie_) setenv("XAUTHORITY", authorityFile_.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            setenv("GDK_BACKEND", "x11", 1);
            setenv("NO_AT_BRIDGE", "1", 1);
        }
    }

    bool makeAuthorityFolder() {
        if (!xauthInstalled()) {
            error_ = "xauth is not installed (package xauth)";
            return false;
        }
        char folder[] = "/tmp/jrx-xauth-XXXXXX";
        if (!mkdtemp(folder)) {
            error_ = "mkdtemp failed";
            return false;
        }
        authorityFile_ = std::string(folder) + "/Xauthority";
        unsigned char bytes[16];
        const int random = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        const bool read16 = random >= 0 && read(random, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
        if (random >= 0) close(random);
        if (!read16) {
            error_ = "no random bytes for the cookie";
            return false;
        }
        static const char hex[] = "0123456789abcdef";
        for (unsigned char b : bytes) {
            cookieHex_ += hex[b >> 4];
            cookieHex_ += hex[b & 15];
        }
        return true;
    }

    // Adds the cookie for `display` to the authority file with xauth.
    bool addCookie(const std::string& display) {
        const pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl("/usr/bin/xauth", "xauth", "-q", "-f", authorityFile_.c_str(), "add", display.c_str(), ".",
                  cookieHex_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    void startOn(int displayNumber) {
        const std::string wanted = ":" + std::to_string(displayNumber);
        if (cookie_ && !addCookie(wanted)) {
            error_ = "xauth could not add the cookie";
            return;
        }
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
            if (cookie_)
                execl("/usr/bin/Xvfb", "Xvfb", wanted.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                      "-nolisten", "tcp", "-noreset", "-auth", authorityFile_.c_str(), static_cast<char*>(nullptr));
            else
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

    bool cookie_ = false;
    std::string authorityFile_;
    std::string cookieHex_;
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace testsupport
