// A TCP relay on 127.0.0.1 that limits every connection's download rate on
// its own, as a content network does: bytes from the upstream server to the
// client are paced to RATE bytes per second per connection (a token bucket
// of BURST bytes), whatever the requests on that connection; bytes from the
// client go upstream unpaced. Each accepted connection gets its own
// connection to the upstream.
//
//   jrx_test_rate_relay UPSTREAM_PORT RATE [BURST]
//
// Listens on an ephemeral port of 127.0.0.1, prints it on the first line of
// standard output, and relays until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

int gUpstreamPort = 0;
double gRate = 0;
double gBurst = 0;

bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int connectUpstream() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(gUpstreamPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Relays one client connection until either side is done.
void relay(int client) {
    const int up = connectUpstream();
    if (up < 0) {
        ::close(client);
        return;
    }
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    static const size_t kPiece = 16384;
    char buf[kPiece];
    double tokens = gBurst;
    auto last = SteadyClock::now();
    bool clientOpen = true;
    for (;;) {
        const auto now = SteadyClock::now();
        tokens = std::min(gBurst, tokens + gRate * std::chrono::duration<double>(now - last).count());
        last = now;
        // Read from upstream only when a whole piece (or the burst) may go.
        const double need = std::min<double>(kPiece, gBurst);
        const bool mayRead = tokens >= need;
        pollfd fds[2] = {{client, static_cast<short>(clientOpen ? POLLIN : 0), 0},
                         {up, static_cast<short>(mayRead ? POLLIN : 0), 0}};
        int timeout = -1;
        if (!mayRead) timeout = std::max(1, static_cast<int>((need - tokens) / gRate * 1000.0 + 0.5));
        const int r = ::poll(fds, 2, timeout);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) {
                // The client is done sending; its answer may still be under way.
                clientOpen = false;
                ::shutdown(up, SHUT_WR);
            } else if (!writeAll(up, buf, static_cast<size_t>(n))) {
                break;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const size_t want = static_cast<size_t>(std::min<double>(sizeof buf, tokens));
            const ssize_t n = ::recv(up, buf, want, 0);
            if (n <= 0) break;
            tokens -= static_cast<double>(n);
            if (!writeAll(client, buf, static_cast<size_t>(n))) break;
        }
    }
    ::close(up);
    ::close(client);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s UPSTREAM_PORT RATE [BURST]\n", argv[0]);
        return 2;
    }
    gUpstreamPort = std::atoi(argv[1]);
    gRate = std::atof(argv[2]);
    gBurst = argc > 3 ? std::atof(argv[3]) : 65536.0;
    if (gUpstreamPort <= 0 || gUpstreamPort > 65535 || gRate <= 0 || gBurst < 1) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 128) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("%d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE) continue;
            return 1;
        }
        std::thread(relay, c).detach();
    }
}
