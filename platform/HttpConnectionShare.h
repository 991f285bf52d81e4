// HttpConnectionShare: what the requests of one piece of work (a download)
// share, so that each need not start from nothing: idle connections, TLS
// sessions and resolved host names.
//
// A stream made with a share takes an idle connection set from it when it is
// made and gives it back when it is destroyed, but only when its response
// ended properly (every byte of it received); a stream that failed, was
// cancelled or was dropped mid-response closes its connections instead, so a
// connection in an unknown state is never used again. libcurl itself reuses
// an idle connection only for the same server, proxy and credentials, checks
// that it is still open first, and keeps none that the server said it would
// close.
//
// TLS sessions and host names are shared through one libcurl share guarded by
// locks. Idle connections are not kept in that share (libcurl cannot hand its
// shared connection cache between threads safely): each is kept with the
// transfer engine that opened it, and one thread at a time uses that.
//
// Threads: any thread may make streams with the share and destroy them; the
// share lives as long as its last stream.
#ifndef JRX_PLATFORM_HTTPCONNECTIONSHARE_H
#define JRX_PLATFORM_HTTPCONNECTIONSHARE_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class CurlEngine;

class HttpConnectionShare {
public:
    // Idle connection sets kept at most; more are closed.
    static constexpr size_t kMaxIdle = 16;

    // Null only when libcurl cannot make a share.
    static std::shared_ptr<HttpConnectionShare> create();
    ~HttpConnectionShare();
    HttpConnectionShare(const HttpConnectionShare&) = delete;
    HttpConnectionShare& operator=(const HttpConnectionShare&) = delete;

    // Idle connection sets held now.
    size_t idleCount() const;

    // For the stream's implementation (libcurl types kept out of this
    // header): the libcurl share (CURLSH*); an idle transfer engine with its
    // connections, a new one when none is idle (null when none can be made);
    // and giving one back after a response that ended properly.
    void* curlShare() const { return share_; }
    CurlEngine* takeEngine();
    void giveBack(CurlEngine* engine);

private:
    HttpConnectionShare() = default;
    void* share_ = nullptr;
    // One lock per kind of shared data (libcurl numbers them below 8).
    std::mutex locks_[8];
    mutable std::mutex idleMutex_;
    std::vector<CurlEngine*> idle_;
};

}  // namespace platform

#endif  // JRX_PLATFORM_HTTPCONNECTIONSHARE_H
