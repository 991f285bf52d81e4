// HttpStream on libcurl's multi interface: the owning thread drives the
// transfer inside its bounded waits; cancel() wakes that wait from any thread.
#include "platform/HttpStream.h"

#include "platform/CurlEngine.h"
#include "platform/HttpConnectionShare.h"
#include "platform/Settings.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// Body bytes held while no read waits for them (a read that waits gets them
// straight into its own buffer), enough for a short response to end at once;
// beyond them the transfer is paused, libcurl keeps what it has just read
// and reads no more until a read takes it, straight into its buffer.
constexpr size_t kMaxBuffered = 64 * 1024;

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

bool hasHeader(const HttpHeaderList& list, const char* name) {
    for (const auto& h : list)
        if (equalsNoCase(h.first, name)) return true;
    return false;
}

long curlAuthMask(int schemes) {
    long mask = 0;
    if (schemes & kHttpAuthBasic) mask |= CURLAUTH_BASIC;
    if (schemes & kHttpAuthDigest) mask |= CURLAUTH_DIGEST;
    if (schemes & kHttpAuthNtlm) mask |= CURLAUTH_NTLM;
    return mask;
}

// libcurl takes the NTLM account domain as "DOMAIN\user"; other schemes get
// the bare user so that no domain leaks into a Basic or Digest answer.
std::string curlUser(const HttpCredentials& c) {
    if (!c.domain.empty() && c.schemes == kHttpAuthNtlm) return c.domain + "\\" + c.user;
    return c.user;
}

// A transfer that ends while its name lookup is still under way (cancelled,
// or given up by its caller) leaves libcurl's resolver thread to finish by
// itself instead of waiting for it: a lookup that hangs must not hold the
// thread that ends the transfer.
void leaveLookupBehindOnEnd(CURL* e) {
#if LIBCURL_VERSION_NUM >= 0x075700
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
#else
    (void)e;
#endif
}

// Every byte but letters, digits and "-._~" as "%XX".
std::string curlEscape(CURL* easy, const std::string& text) {
    if (text.empty()) return text;
    char* escaped = curl_easy_escape(easy, text.data(), static_cast<int>(text.size()));
    if (!escaped) return std::string();
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

class CurlHttpStream final : public HttpStream {
public:
    explicit CurlHttpStream(std::shared_ptr<HttpConnectionShare> share) : share_(std::move(share)) {
        globalInit();
        engine_ = share_ ? share_->takeEngine() : CurlEngine::create();
    }

    ~CurlHttpStream() override {
        if (easy_) {
            if (added_) curl_multi_remove_handle(engine_->multi(), easy_);
            curl_easy_cleanup(easy_);
        }
        if (headerList_) curl_slist_free_all(headerList_);
        if (!engine_) return;
        // Only the connections of a response received to its end are used
        // again; any other may hold the rest of a response or be broken.
        if (share_ && (reusable_ || state_ == State::kIdle))
            share_->giveBack(engine_);
        else
            delete engine_;
    }

    bool start(const HttpRequest& request) override {
        if (state_ != State::kIdle) {
            setError(HttpErrorDomain::kOther, 0, "stream already started");
            return false;
        }
        if (!engine_ || !(easy_ = curl_easy_init())) {
            return fail(HttpErrorDomain::kOther, 0, "cannot create a transfer");
        }
        if (!validUrl(request.url)) {
            return fail(HttpErrorDomain::kHttp, kHttpErrorBadUrl, "unusable URL");
        }
        request_ = request;
        proxyAuth_ = !request.proxyCredentials.user.empty() && request.proxyCredentials.schemes != 0;
        serverAuth_ = !request.serverCredentials.user.empty() && request.serverCredentials.schemes != 0;

        CURL* e = easy_;
        curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // Large socket reads: the 16 KiB default costs a callback per 16 KiB.
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        leaveLookupBehindOnEnd(e);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        // Nothing older than TLS 1.2, whatever the peer offers.
        curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        if (request_.caFile.empty()) request_.caFile = Settings::instance().getString("tls.ca_file", "");
        if (!request_.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, request_.caFile.c_str());
        if (request_.connectTimeoutMs)
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.connectTimeoutMs));
        // Never a proxy from the environment: only the one the caller resolved.
        if (request_.proxy.host.empty()) {
            curl_easy_setopt(e, CURLOPT_PROXY, "");
        } else {
            // Credentials travel in the proxy URL, escaped: every libcurl
            // release decodes a proxy URL's user and password exactly once.
            // Through the proxy options they arrive changed on some releases
            // (decoded where they should not be, or decoded again for each
            // request of an NTLM or Digest exchange), so that "%41" became "A".
            if (proxyAuth_) {
                proxyUserInfo_ = curlEscape(e, curlUser(request_.proxyCredentials)) + ":" +
                                 curlEscape(e, request_.proxyCredentials.password) + "@";
            }
            proxyUrl_ = "http://" + proxyUserInfo_ + request_.proxy.host + ":" + std::to_string(request_.proxy.port);
            curl_easy_setopt(e, CURLOPT_PROXY, proxyUrl_.c_str());
            curl_easy_setopt(e, CURLOPT_NOPROXY, "");
            // Answers to CONNECT come first through the header callback; they are
            // the response only when the proxy refuses the tunnel.
            connectPhase_ = request_.url.compare(0, 8, "https://") == 0;
        }
        if (proxyAuth_) curl_easy_setopt(e, CURLOPT_PROXYAUTH, curlAuthMask(request_.proxyCredentials.schemes));
        if (serverAuth_) {
            serverUser_ = curlUser(request_.serverCredentials);
            curl_easy_setopt(e, CURLOPT_USERNAME, serverUser_.c_str());
            curl_easy_setopt(e, CURLOPT_PASSWORD, request_.serverCredentials.password.c_str());
            curl_easy_setopt(e, CURLOPT_HTTPAUTH, curlAuthMask(request_.serverCredentials.schemes));
        }

        const std::string& m = request_.method;
        if (m == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (request_.sendBody) {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_.body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
            if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
        } else {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            if (m != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
        }

        // Exactly the caller's headers: libcurl's own defaults are suppressed.
        for (const auto& h : request_.headers) {
            if (h.first.empty()) continue;
            // "Name:" with nothing after it removes a header in libcurl's syntax.
            std::string line = h.first + ":" + (h.second.empty() ? std::string() : " " + h.second);
            headerList_ = curl_slist_append(headerList_, line.c_str());
        }
        if (!hasHeader(request_.headers, "Accept")) headerList_ = curl_slist_append(headerList_, "Accept:");
        if (!hasHeader(request_.headers, "Expect")) headerList_ = curl_slist_append(headerList_, "Expect:");
        if (request_.sendBody && !hasHeader(request_.headers, "Content-Type"))
            headerList_ = curl_slist_append(headerList_, "Content-Type:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);
        curl_easy_setopt(e, CURLOPT_PROXYHEADER, nullptr);

        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlHttpStream::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlHttpStream::onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer_);
        if (share_) curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(share_->curlShare()));

        if (curl_multi_add_handle(engine_->multi(), e) != CURLM_OK)
            return fail(HttpErrorDomain::kOther, 0, "cannot start the transfer");
        added_ = true;
        state_ = State::kOpening;
        return true;
    }

    State waitForResponse(unsigned waitMs) override {
        auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            if (cancelled_.load()) return cancelNow();
            if (state_ != State::kOpening) return state_;
            long left = remainingMs(deadline);
            if (left <= 0) return state_;
            drive(left);
        }
    }

    ReadResult read(char* buffer, size_t max, size_t* got, unsigned waitMs) override {
        *got = 0;
        auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            if (cancelled_.load()) {
                cancelNow();
                return ReadResult::kCancelled;
            }
            if (state_ == State::kIdle) {
                setError(HttpErrorDomain::kOther, 0, "stream not started");
                return ReadResult::kError;
            }
            if (takeBuffered(buffer, max, got)) {
                // The held bytes are all taken: what the connection has
                // already brought in comes with them, without a wait.
                if (*got < max) gather(buffer + *got, max - *got, got);
                return ReadResult::kData;
            }
            if (state_ == State::kAtEnd) return ReadResult::kEnd;
            if (state_ == State::kError) return ReadResult::kError;
            if (state_ == State::kCancelled) return ReadResult::kCancelled;
            long left = remainingMs(deadline);
            if (left <= 0) return ReadResult::kTimedOut;
            if (max == 0) {
                drive(left);
                continue;
            }
            // Bytes that arrive while this read waits go straight into its
            // buffer (a paused transfer hands over what it held at once).
            target_ = buffer;
            targetRoom_ = max;
            targetFilled_ = 0;
            resumeIfPaused();
            if (targetFilled_ == 0) drive(left);
            const size_t filled = targetFilled_;
            target_ = nullptr;
            targetRoom_ = 0;
            targetFilled_ = 0;
            if (filled > 0) {
                *got = filled;
                return ReadResult::kData;
            }
        }
    }

    void cancel() override {
        if (cancelled_.exchange(true)) return;
        if (engine_) engine_->wake();
    }

    State state() const override { return state_; }
    int statusCode() const override { return headersReady_ ? status_ : 0; }
    const HttpHeaderList& headers() const override { return headersReady_ ? headers_ : empty_; }
    bool header(const std::string& name, std::string* value) const override {
        const HttpHeaderList& list = headers();
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (equalsNoCase(it->first, name)) {
                if (value) *value = it->second;
                return true;
            }
        }
        return false;
    }
    const HttpError& error() const override { return error_; }

private:
    using Clock = std::chrono::steady_clock;

    static long remainingMs(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left < 0 ? 0 : static_cast<long>(left);
    }

    static bool validUrl(const std::string& url) {
        CURLU* u = curl_url();
        if (!u) return false;
        bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
        if (ok) {
            char* scheme = nullptr;
            ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme &&
                 (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
            curl_free(scheme);
        }
        curl_url_cleanup(u);
        return ok;
    }

    bool fail(HttpErrorDomain domain, long code, const std::string& message) {
        setError(domain, code, message);
        state_ = State::kError;
        return false;
    }

    void setError(HttpErrorDomain domain, long code, const std::string& message) {
        error_.domain = domain;
        error_.code = code;
        error_.message = message;
    }

    State cancelNow() {
        if (state_ != State::kCancelled) {
            state_ = State::kCancelled;
            if (added_) {
                curl_multi_remove_handle(engine_->multi(), easy_);
                added_ = false;
            }
        }
        return state_;
    }

    // Copies held body bytes, up to `max`, into `buffer`; false when none
    // are held (or `max` is 0).
    bool takeBuffered(char* buffer, size_t max, size_t* got) {
        const size_t avail = body_.size() - bodyOffset_;
        if (avail == 0 || max == 0) return false;
        const size_t n = std::min(avail, max);
        std::memcpy(buffer, body_.data() + bodyOffset_, n);
        bodyOffset_ += n;
        if (bodyOffset_ == body_.size()) {
            body_.clear();
            bodyOffset_ = 0;
        } else if (bodyOffset_ > kMaxBuffered / 2) {
            body_.erase(0, bodyOffset_);
            bodyOffset_ = 0;
        }
        *got = n;
        return true;
    }

    // Adds to *got what the transfer brings in without waiting, straight
    // into `buffer` (what a paused transfer held, then one turn of libcurl
    // on what the socket already has); what does not fit is held.
    void gather(char* buffer, size_t room, size_t* got) {
        if (!added_ || state_ != State::kReceiving) return;
        target_ = buffer;
        targetRoom_ = room;
        targetFilled_ = 0;
        resumeIfPaused();
        if (!paused_ && targetFilled_ < targetRoom_ && !cancelled_.load()) {
            engine_->turn(0);
            collect();
        }
        *got += targetFilled_;
        target_ = nullptr;
        targetRoom_ = 0;
        targetFilled_ = 0;
    }

    void resumeIfPaused() {
        if (paused_ && body_.size() - bodyOffset_ < kMaxBuffered / 2 && added_) {
            paused_ = false;
            // libcurl hands over what it held from within this call and sets
            // its timer to run the transfer again at the next turn.
            curl_easy_pause(easy_, CURLPAUSE_CONT);
        }
    }

    // One turn of the transfer: waits for activity up to waitMs, lets libcurl
    // act on it, and collects a finished transfer's outcome. The wait ends at
    // once when a socket of the transfer already has bytes or libcurl has
    // work due (a new or resumed transfer), so a read that has just taken
    // everything pays one turn of libcurl per arrival.
    void drive(long waitMs) {
        if (cancelled_.load()) return;
        engine_->turn(std::min<long>(waitMs, 1000));
        if (cancelled_.load()) return;
        collect();
    }

    bool collect() {
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(engine_->multi(), &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
                finish(msg->data.result);
                return true;
            }
        }
        return false;
    }

    void finish(CURLcode rc) {
        curl_multi_remove_handle(engine_->multi(), easy_);
        added_ = false;
        if (rc == CURLE_OK) {
            if (!headersReady_) markHeadersReady();
            state_ = State::kAtEnd;
            reusable_ = true;
            return;
        }
        long connectCode = 0;
        curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        if (!request_.proxy.host.empty() && connectCode >= 300) {
            // The proxy refused the tunnel with an HTTP answer: that answer is the response.
            takeConnectResponse(connectCode);
            state_ = State::kAtEnd;
            return;
        }
        mapError(rc);
        state_ = State::kError;
    }

    // The header callback has kept the proxy's last answer to CONNECT.
    void takeConnectResponse(long code) {
        status_ = static_cast<int>(code);
        headersReady_ = true;
        body_.clear();
        bodyOffset_ = 0;
    }

    void mapError(CURLcode rc) {
        long osErrno = 0;
        curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osErrno);
        std::string text = withoutProxyCredentials(errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(rc));
        switch (rc) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                setError(HttpErrorDomain::kNetDB, 8, text);
                break;
            case CURLE_COULDNT_CONNECT:
                setError(HttpErrorDomain::kPosix, osErrno ? osErrno : ECONNREFUSED, text);
                break;
            case CURLE_OPERATION_TIMEDOUT:
                setError(HttpErrorDomain::kPosix, ETIMEDOUT, text);
                break;
            case CURLE_GOT_NOTHING:
            case CURLE_PARTIAL_FILE:
            case CURLE_RECV_ERROR:
            case CURLE_SEND_ERROR:
                setError(HttpErrorDomain::kHttp, kHttpErrorConnectionLost, text);
                break;
            case CURLE_WEIRD_SERVER_REPLY:
            case CURLE_BAD_CONTENT_ENCODING:
                setError(HttpErrorDomain::kHttp, kHttpErrorParse, text);
                break;
            case CURLE_URL_MALFORMAT:
            case CURLE_UNSUPPORTED_PROTOCOL:
                setError(HttpErrorDomain::kHttp, kHttpErrorBadUrl, text);
                break;
            case CURLE_LOGIN_DENIED:
            case CURLE_AUTH_ERROR:
                setError(HttpErrorDomain::kHttp, kHttpErrorAuthUnsupported, text);
                break;
            case CURLE_PROXY:
                setError(HttpErrorDomain::kHttp, kHttpErrorProxyConnect, text);
                break;
            case CURLE_PEER_FAILED_VERIFICATION: {
                long verify = 0;
                curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &verify);
                setError(HttpErrorDomain::kSsl, sslCode(verify, text), text);
                break;
            }
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            case CURLE_SSL_INVALIDCERTSTATUS:
                setError(HttpErrorDomain::kSsl, kSslErrorProtocol, text);
                break;
            default:
                setError(HttpErrorDomain::kOther, rc, text);
                break;
        }
    }

    // `text` with the proxy URL's credentials cut out (libcurl quotes the
    // proxy URL in some of its messages).
    std::string withoutProxyCredentials(std::string text) const {
        if (proxyUserInfo_.empty()) return text;
        for (size_t at = text.find(proxyUserInfo_); at != std::string::npos; at = text.find(proxyUserInfo_, at))
            text.erase(at, proxyUserInfo_.size());
        return text;
    }

    static long sslCode(long verify, const std::string& text) {
        switch (verify) {
            case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            case X509_V_ERR_CERT_UNTRUSTED:
                return kSslErrorUnknownRootCert;
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
                return kSslErrorNoRootCert;
            case X509_V_ERR_CERT_HAS_EXPIRED:
                return kSslErrorCertExpired;
            case X509_V_ERR_HOSTNAME_MISMATCH:
            case X509_V_ERR_IP_ADDRESS_MISMATCH:
                return kSslErrorHostMismatch;
            default:
                // libcurl checks the name itself and then leaves the chain
                // result at OK or at a general failure: only its text names
                // the cause.
                return namesHostMismatch(text) ? kSslErrorHostMismatch : kSslErrorBadCert;
        }
    }

    static bool namesHostMismatch(const std::string& text) {
        return text.find("subject name") != std::string::npos || text.find("target host name") != std::string::npos;
    }

    void markHeadersReady() {
        headersReady_ = true;
        if (state_ == State::kOpening) state_ = State::kReceiving;
    }

    // Header lines of every response of the exchange arrive here; only the last
    // complete one counts. Interim answers (1xx, and a 401/407 that libcurl is
    // about to answer with credentials) are replaced by the next status line.
    static size_t onHeader(char* data, size_t size, size_t n, void* self) {
        auto* s = static_cast<CurlHttpStream*>(self);
        size_t len = size * n;
        std::string line(data, len);
        if (line.compare(0, 5, "HTTP/") == 0) {
            s->headers_.clear();
            s->headersReady_ = false;
            s->pendingStatus_ = 0;
            size_t sp = line.find(' ');
            if (sp != std::string::npos) s->pendingStatus_ = std::atoi(line.c_str() + sp + 1);
            if (s->state_ == State::kReceiving) s->state_ = State::kOpening;
            return len;
        }
        std::string t = trim(line);
        if (t.empty()) {
            int st = s->pendingStatus_;
            if (s->connectPhase_) {
                if (st >= 200 && st < 300) {
                    s->connectPhase_ = false;
                    s->headers_.clear();
                }
                return len;
            }
            s->status_ = st;
            bool interim = (st >= 100 && st < 200) || (st == 407 && s->proxyAuth_) || (st == 401 && s->serverAuth_);
            if (!interim) s->markHeadersReady();
            return len;
        }
        size_t colon = t.find(':');
        if (colon != std::string::npos) {
            s->headers_.emplace_back(t.substr(0, colon), trim(t.substr(colon + 1)));
        } else if ((line[0] == ' ' || line[0] == '\t') && !s->headers_.empty()) {
            s->headers_.back().second += " " + t;  // folded continuation line
        }
        return len;
    }

    static size_t onBody(char* data, size_t size, size_t n, void* self) {
        auto* s = static_cast<CurlHttpStream*>(self);
        size_t len = size * n;
        if (s->cancelled_.load()) return 0;  // aborts the transfer
        if (!s->headersReady_) {
            s->status_ = s->pendingStatus_;
            s->markHeadersReady();
        }
        if (s->target_ && s->targetFilled_ < s->targetRoom_) {
            // A read waits: its buffer first, what does not fit after it.
            const size_t n = std::min(len, s->targetRoom_ - s->targetFilled_);
            std::memcpy(s->target_ + s->targetFilled_, data, n);
            s->targetFilled_ += n;
            if (n < len) s->body_.append(data + n, len - n);
            return len;
        }
        if (s->body_.size() - s->bodyOffset_ + len > kMaxBuffered) {
            s->paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        s->body_.append(data, len);
        return len;
    }

    // Null: the stream's connections are its own, closed with it.
    std::shared_ptr<HttpConnectionShare> share_;
    // The transfer engine (null when none could be made).
    CurlEngine* engine_ = nullptr;
    // The transfer ended properly: its connection may serve another.
    bool reusable_ = false;
    CURL* easy_ = nullptr;
    curl_slist* headerList_ = nullptr;
    bool added_ = false;
    bool paused_ = false;
    HttpRequest request_;
    std::string proxyUrl_, serverUser_;
    // The proxy credentials as the proxy URL carries them, "user:password@"
    // escaped (empty: none).
    std::string proxyUserInfo_;
    bool proxyAuth_ = false, serverAuth_ = false;
    bool connectPhase_ = false;
    std::atomic<bool> cancelled_{false};
    State state_ = State::kIdle;
    int status_ = 0;
    int pendingStatus_ = 0;
    bool headersReady_ = false;
    HttpHeaderList headers_;
    const HttpHeaderList empty_;
    std::string body_;
    size_t bodyOffset_ = 0;
    // The buffer of the read that waits for bytes (null when none does).
    char* target_ = nullptr;
    size_t targetRoom_ = 0;
    size_t targetFilled_ = 0;
    HttpError error_;
    char errorBuffer_[CURL_ERROR_SIZE] = {0};
};

}  // namespace

std::unique_ptr<HttpStream> HttpStream::create() {
    return std::unique_ptr<HttpStream>(new CurlHttpStream(nullptr));
}

std::unique_ptr<HttpStream> HttpStream::create(std::shared_ptr<HttpConnectionShare> share) {
    return std::unique_ptr<HttpStream>(new CurlHttpStream(std::move(share)));
}

int HttpStream::offeredSchemes(const HttpHeaderList& headers, const std::string& fieldName) {
    int mask = 0;
    for (const auto& h : headers) {
        if (!equalsNoCase(h.first, fieldName)) continue;
        // One field may offer several challenges separated by commas; a scheme
        // is a token at the start of the value or after a comma.
        const std::string& v = h.second;
        size_t pos = 0;
        while (pos <= v.size()) {
            size_t comma = v.find(',', pos);
            std::string part = trim(v.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
            size_t sp = part.find_first_of(" \t");
            std::string token = part.substr(0, sp);
            bool isParam = token.find('=') != std::string::npos;
            if (!isParam) {
                if (equalsNoCase(token, "Basic"))
                    mask |= kHttpAuthBasic;
                else if (equalsNoCase(token, "Digest"))
                    mask |= kHttpAuthDigest;
                else if (equalsNoCase(token, "NTLM"))
                    mask |= kHttpAuthNtlm;
            }
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    }
    return mask;
}

int HttpStream::strongestScheme(int offered) {
    if (offered & kHttpAuthNtlm) return kHttpAuthNtlm;
    if (offered & kHttpAuthDigest) return kHttpAuthDigest;
    if (offered & kHttpAuthBasic) return kHttpAuthBasic;
    return kHttpAuthNone;
}

}  // namespace platform
