// Test support: name lookups that hang, as they do on a machine whose name
// server does not answer (an offline machine meets this for every host it
// does not know).
//
// A UDP socket on port 53 of a loopback address of its own (127.x.y.z) takes
// queries and never answers, and a resolver configuration names it as the
// only name server, with time-outs of minutes. A child process that is to
// meet it calls useInThisProcess() while it is still root and before it runs
// the code under test: the child moves into a mount namespace of its own
// where /etc/resolv.conf is that configuration, so the system's resolver
// there asks the silent server, and a lookup of a name that /etc/hosts does
// not hold waits. Nothing outside the child changes.
//
// Needs root (port 53, a mount namespace). Header only and free of the
// project's libraries. One object per test; useInThisProcess() only in a
// forked child (it makes no allocation and calls only system calls).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace testsupport {

class SilentResolver {
public:
    // A host name that no hosts file holds, so only the name server can
    // answer for it.
    static constexpr const char* kHangingHost = "events.jrx-test.example";

    // Opens the server and writes the configuration under `folder`. ok()
    // tells whether that worked; error() why not.
    explicit SilentResolver(const std::string& folder) {
        // An address of its own, so that tests running at once do not meet.
        unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(time(nullptr));
        for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
            seed = seed * 1103515245u + 12345u;
            address_ = "127." + std::to_string(100 + (seed >> 8) % 100) + "." + std::to_string(1 + (seed >> 16) % 250) +
                       "." + std::to_string(1 + (seed >> 24) % 250);
            int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(53);
            inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                fd_ = fd;
            } else {
                error_ = std::string("cannot open a name server on ") + address_ + ": " + std::strerror(errno);
                if (fd >= 0) ::close(fd);
            }
        }
        if (fd_ < 0) return;
        config_ = folder + "/resolv.conf";
        std::ofstream out(config_, std::ios::trunc);
        out << "nameserver " << address_ << "\noptions timeout:30 attempts:5\n";
        out.close();
        if (!out) {
            error_ = "cannot write " + config_;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SilentResolver() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentResolver(const SilentResolver&) = delete;
    SilentResolver& operator=(const SilentResolver&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }

    // In a forked child, as root: the child's /etc/resolv.conf becomes the
    // configuration above. False when the namespace or the mount could not be
    // made.
    bool useInThisProcess() const {
        if (unshare(CLONE_NEWNS) != 0) return false;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        return mount(config_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    }

    // Waits up to timeoutMs for a query; true when one had arrived or
    // arrives. Every query that has arrived is then taken (and never
    // answered), so the next call waits for a new one.
    bool takeQuery(int timeoutMs) const {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || ::poll(&p, 1, timeoutMs) != 1 || !(p.revents & POLLIN)) return false;
        char packet[512];
        while (::recv(fd_, packet, sizeof packet, MSG_DONTWAIT) >= 0) {
        }
        return true;
    }

private:
    int fd_ = -1;
    std::string address_;
    std::string config_;
    std::string error_;
};

}  // namespace testsupport
