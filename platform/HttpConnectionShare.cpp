#include "platform/HttpConnectionShare.h"

#include <curl/curl.h>

#include "platform/CurlEngine.h"

namespace platform {

namespace {

// The share's locks: one mutex per kind of data, the array given as user data.
void lockData(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
    static_cast<std::mutex*>(locks)[data].lock();
}

void unlockData(CURL*, curl_lock_data data, void* locks) {
    static_cast<std::mutex*>(locks)[data].unlock();
}

static_assert(CURL_LOCK_DATA_LAST <= 8, "one lock per kind of shared data");

}  // namespace

std::shared_ptr<HttpConnectionShare> HttpConnectionShare::create() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::shared_ptr<HttpConnectionShare> self(new HttpConnectionShare());
    CURLSH* share = curl_share_init();
    if (!share) return nullptr;
    self->share_ = share;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lockData);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlockData);
    curl_share_setopt(share, CURLSHOPT_USERDATA, static_cast<void*>(self->locks_));
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return self;
}

HttpConnectionShare::~HttpConnectionShare() {
    // The connections first: they may still refer to the shared sessions.
    for (CurlEngine* engine : idle_) delete engine;
    idle_.clear();
    if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

size_t HttpConnectionShare::idleCount() const {
    std::lock_guard<std::mutex> lock(idleMutex_);
    return idle_.size();
}

CurlEngine* HttpConnectionShare::takeEngine() {
    {
        std::lock_guard<std::mutex> lock(idleMutex_);
        if (!idle_.empty()) {
            // The one given back last: its connection is the least likely to
            // have been closed by the server meanwhile.
            CurlEngine* engine = idle_.back();
            idle_.pop_back();
            return engine;
        }
    }
    return CurlEngine::create();
}

void HttpConnectionShare::giveBack(CurlEngine* engine) {
    if (!engine) return;
    {
        std::lock_guard<std::mutex> lock(idleMutex_);
        if (idle_.size() < kMaxIdle) {
            idle_.push_back(engine);
            return;
        }
    }
    delete engine;
}

}  // namespace platform
