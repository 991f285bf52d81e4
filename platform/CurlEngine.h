// CurlEngine: one libcurl multi handle driven through libcurl's socket
// interface, for HttpStream and HttpConnectionShare (not for other callers).
//
// libcurl says which of its sockets to watch and when its timer is due; the
// engine keeps them in an epoll set with its wake-up descriptor, and a turn
// waits on that set, then tells libcurl exactly which socket is ready. libcurl
// then reads at once instead of polling the socket again itself, which
// saves a system call on every arrival of a paced download.
//
// The connections a multi handle keeps idle go with the engine, so an
// engine handed to another stream keeps its sockets' state with it.
//
// Threads: one thread at a time drives an engine (and runs its callbacks);
// wake() alone may be called from any thread.
#ifndef JRX_PLATFORM_CURLENGINE_H
#define JRX_PLATFORM_CURLENGINE_H

#include <curl/curl.h>

#include <chrono>
#include <set>

namespace platform {

class CurlEngine {
public:
    // Null when libcurl or the system cannot make one.
    static CurlEngine* create();
    // Closes the multi handle and with it every connection it keeps.
    ~CurlEngine();
    CurlEngine(const CurlEngine&) = delete;
    CurlEngine& operator=(const CurlEngine&) = delete;

    CURLM* multi() const { return multi_; }

    // Waits up to waitMs for a watched socket, libcurl's timer or wake(),
    // and lets libcurl act on what is ready. 0 looks without waiting.
    void turn(long waitMs);
    // Ends a turn in progress at once, or the next one when none is.
    void wake();

private:
    CurlEngine() = default;
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);

    using Clock = std::chrono::steady_clock;
    CURLM* multi_ = nullptr;
    int wakeFd_ = -1;
    int pollFd_ = -1;  // the epoll set: the watched sockets and wakeFd_
    // The sockets libcurl asked to watch (what for is kept in the epoll set).
    std::set<curl_socket_t> sockets_;
    bool timerSet_ = false;
    Clock::time_point timerDue_;
};

}  // namespace platform

#endif  // JRX_PLATFORM_CURLENGINE_H
