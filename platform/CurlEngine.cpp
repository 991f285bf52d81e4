#include "platform/CurlEngine.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace platform {

CurlEngine* CurlEngine::create() {
    CurlEngine* engine = new CurlEngine();
    engine->wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    engine->multi_ = curl_multi_init();
    if (engine->wakeFd_ < 0 || !engine->multi_) {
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
    if (wakeFd_ >= 0) close(wakeFd_);
}

int CurlEngine::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    auto* engine = static_cast<CurlEngine*>(self);
    if (what == CURL_POLL_REMOVE)
        engine->sockets_.erase(socket);
    else
        engine->sockets_[socket] = what;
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
    std::vector<pollfd> fds;
    fds.reserve(sockets_.size() + 1);
    fds.push_back({wakeFd_, POLLIN, 0});
    for (const auto& s : sockets_) {
        short events = 0;
        if (s.second & CURL_POLL_IN) events |= POLLIN;
        if (s.second & CURL_POLL_OUT) events |= POLLOUT;
        fds.push_back({s.first, events, 0});
    }
    int ready = poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(timeout, 1000000)));
    if (ready < 0 && errno != EINTR) ready = 0;
    int running = 0;
    if (ready > 0) {
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            ssize_t got = read(wakeFd_, &count, sizeof count);
            (void)got;
        }
        // libcurl may change its watch list while it acts: the ready list
        // was taken before, and a socket it has dropped meanwhile is skipped.
        for (size_t i = 1; i < fds.size(); ++i) {
            const short r = fds[i].revents;
            if (r == 0 || (r & POLLNVAL)) continue;
            if (sockets_.find(fds[i].fd) == sockets_.end()) continue;
            int bits = 0;
            if (r & (POLLIN | POLLHUP)) bits |= CURL_CSELECT_IN;
            if (r & POLLOUT) bits |= CURL_CSELECT_OUT;
            if (r & POLLERR) bits |= CURL_CSELECT_ERR;
            curl_multi_socket_action(multi_, fds[i].fd, bits, &running);
        }
    }
    if (timerSet_ && Clock::now() >= timerDue_) {
        timerSet_ = false;
        curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    }
}

}  // namespace platform
