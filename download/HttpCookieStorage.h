// The download engine's cookie jar, shared by every HTTP communicator of the
// process: cookies received in "Set-Cookie" response headers are kept per
// host and path and given back as the "Cookie" header of later requests.
// A cookie goes back only to the host that set it (or, with a Domain
// attribute, to that domain's hosts), only under its path, never after it
// expired, and never over plain HTTP when it is marked Secure.
// Safe for concurrent use.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

class HttpCookieStorage {
public:
    HttpCookieStorage() = default;
    HttpCookieStorage(const HttpCookieStorage&) = delete;
    HttpCookieStorage& operator=(const HttpCookieStorage&) = delete;

    // The process-wide jar the communicators use.
    static HttpCookieStorage& shared();

    // Stores the cookies of the "Set-Cookie" values of one response received
    // for `url` (an absolute http or https URL). Values that are malformed, or
    // that name a domain the URL's host does not belong to, are ignored; a
    // cookie whose expiry has passed removes the stored one of the same name.
    void setCookiesFromResponse(const std::vector<std::string>& setCookieValues, const std::string& url,
                                std::time_t now = std::time(nullptr));

    // The "Cookie" header value for a request to `url`: each matching cookie
    // as name "=" value ";" (so a non-empty text ends with ";"), longest path
    // first; empty when none matches.
    std::string cookieHeaderForUrl(const std::string& url, std::time_t now = std::time(nullptr)) const;

    // Number of cookies held (expired ones included until next looked at).
    size_t count() const;

    // Forgets every cookie.
    void clear();

private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;  // lower case, no leading dot
        std::string path;
        bool hostOnly = true;
        bool secure = false;
        bool persistent = false;
        std::time_t expires = 0;
        uint64_t order = 0;
    };

    mutable std::mutex mutex_;
    std::vector<Cookie> cookies_;
    uint64_t nextOrder_ = 0;
};
