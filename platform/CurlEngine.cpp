#include "platform/CurlEngine.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform {

CurlEngine* CurlEngine::create() {
    CurlEngine* engine = new CurlEngine();
    engine->wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    engine->pollFd_ = epoll_create1(EPOLL_CLOEXEC);
    engine->multi_ = curl_multi_init();
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = engine->wakeFd_;
    if (engine->wakeFd_ < 0 || engine->pollFd_ < 0 || !engine->multi_ ||
        epoll_ctl(engine->pollFd_, EPOLL_CTL_ADD, engine->wakeFd_, &wake) != 0) {
        delete engine;
        return nullptr;
    }
    curl_multi_setopt(engine->multi_, CURLMOPT_SOCKETFUNCTION, &CurlEngine::onSocket);
    curl_multi_setopt(engine->multi_, CURLMOPT_SOCKETDATA, static_cast<void*>(engine));
    curl_multi_setopt(engine->multi_, CURLMOPT_TIMERFUNCTION, &CurlEngine::onTimer);
    curl_multi_setopt(engine->multi_, CURLMOPT_TIMERDATA, static_cast<void*>(engine));
    return engine;
}

CurlEngine::~CurlEngine() {
    if (multi_) curl_multi_cleanup(multi_);
    if (pollFd_ >= 0) close(pollFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

int CurlEngine::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    auto* engine = static_cast<CurlEngine*>(self);
    if (what == CURL_POLL_REMOVE) {
        // libcurl may already have closed the socket, which left the set with it.
        epoll_ctl(engine->pollFd_, EPOLL_CTL_DEL, socket, nullptr);
        engine->sockets_.erase(socket);
        return 0;
    }
    epoll_event e{};
    if (what & CURL_POLL_IN) e.events |= EPOLLIN;
    if (what & CURL_POLL_OUT) e.events |= EPOLLOUT;
    e.data.fd = socket;
    const bool known = engine->sockets_.count(socket) != 0;
    // A number reused after a close libcurl did not report is still in the
    // set under its old registration: modified, not added twice.
    if (epoll_ctl(engine->pollFd_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &e) != 0)
        epoll_ctl(engine->pollFd_, known ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, socket, &e);
    engine->sockets_.insert(socket);
    return 0;
}

int CurlEngine::onTimer(CURLM*, long timeoutMs, void* self) {
    auto* engine = static_cast<CurlEngine*>(self);
    engine->timerSet_ = timeoutMs >= 0;
    if (engine->timerSet_) engine->timerDue_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
}

void CurlEngine::wake() {
    const uint64_t one = 1;
    // A full counter already wakes the next turn; nothing else can fail here.
    ssize_t written = write(wakeFd_, &one, sizeof one);
    (void)written;
}

void CurlEngine::turn(long waitMs) {
    long timeout = std::max(0L, waitMs);
    if (timerSet_) {
        const auto due = std::chrono::ceil<std::chrono::milliseconds>(timerDue_ - Clock::now()).count();
        timeout = std::min<long>(timeout, std::max<long>(0, due));
    }
    // One stream's transfer has one socket, two while it connects.
    epoll_event events[8];
    int ready = epoll_wait(pollFd_, events, 8, static_cast<int>(std::min<long>(timeout, 1000000)));
    if (ready < 0) ready = 0;  // EINTR: a turn that saw nothing
    int running = 0;
    for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        const uint32_t r = events[i].events;
        if (fd == wakeFd_) {
            uint64_t count = 0;
            ssize_t got = read(wakeFd_, &count, sizeof count);
            (void)got;
            continue;
        }
        // libcurl may change its watch list while it acts on an earlier
        // socket of this turn: one it has dropped meanwhile is skipped.
        if (sockets_.count(fd) == 0) continue;
        int bits = 0;
        if (r & (EPOLLIN | EPOLLHUP)) bits |= CURL_CSELECT_IN;
        if (r & EPOLLOUT) bits |= CURL_CSELECT_OUT;
        if (r & EPOLLERR) bits |= CURL_CSELECT_ERR;
        curl_multi_socket_action(multi_, fd, bits, &running);
    }
    if (timerSet_ && Clock::now() >= timerDue_) {
        timerSet_ = false;
        curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    }
}

}  // namespace platform
