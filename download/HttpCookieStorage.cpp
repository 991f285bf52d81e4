#include "download/HttpCookieStorage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct UrlParts {
    bool valid = false;
    bool secure = false;
    std::string host;  // lower case, without port or brackets
    std::string path;  // begins with "/", without query or fragment
};

// Lowers ASCII letters byte by byte. The `unsigned char` cast keeps `std::tolower` defined for
// bytes above 127.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips only spaces and tabs from both ends. A string made only of those gives an empty result.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

UrlParts parseUrl(const std::string& url) {
    UrlParts parts;
    size_t sep = url.find("://");
    if (sep == std::string::npos) return parts;
    std::string scheme = lower(url.substr(0, sep));
    if (scheme != "http" && scheme != "https") return parts;
    parts.secure = scheme == "https";
    size_t hostStart = sep + 3;
    size_t hostEnd = url.find_first_of("/?#", hostStart);
    std::string authority =
        url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return parts;
        parts.host = authority.substr(1, close - 1);
    } else {
        parts.host = authority.substr(0, authority.find(':'));
    }
    parts.host = lower(parts.host);
    if (parts.host.empty()) return parts;
    std::string rest = hostEnd == std::string::npos ? std::string() : url.substr(hostEnd);
    rest = rest.substr(0, rest.find_first_of("?#"));
    parts.path = rest.empty() ? "/" : rest;
    parts.valid = true;
    return parts;
}

bool isIpAddress(const std::string& host) {
    if (host.find(':') != std::string::npos) return true;  // IPv6
    if (host.empty()) return false;
    for (char c : host) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
    }
    return true;
}

// Matches the exact host, or a suffix that starts right after a dot, and IP hosts never take the
// suffix case. So "a.example.com" matches "example.com", but "badexample.com" does not.
bool domainMatches(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    if (isIpAddress(host)) return false;
    return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

// The cookie path must be a prefix ending on a segment boundary: cookie "/docs" matches "/docs"
// and "/docs/x" but not "/docsx". `cookiePath` is never empty, because stored paths always come
// from a '/'-prefixed attribute or from `defaultPath`.
bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
    if (requestPath == cookiePath) return true;
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// Gives the request path's directory: "/a/b/c" gives "/a/b", while "/a", "/" and a path without a
// leading '/' all give "/".
std::string defaultPath(const std::string& requestPath) {
    if (requestPath.empty() || requestPath[0] != '/') return "/";
    size_t last = requestPath.rfind('/');
    if (last == 0) return "/";
    return requestPath.substr(0, last);
}

// Parses the date forms servers send in "Expires" ("Sun, 06 Nov 1994
// 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT"); false when unreadable.
bool parseCookieDate(const std::string& text, std::time_t* out) {
    // Each token is judged on its own. The first h:m:s token sets the time, and the first numeric
    // token of at most two digits sets the day. The next numeric token sets the year, and any
    // other word is matched on its first three letters as a month, so weekday names and "GMT"
    // match nothing. For "06-Nov-94 08:49:37" this gives day 6, month 10, year 94 and 08:49:37.
    static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    int day = -1, month = -1, year = -1, hour = -1, minute = -1, second = -1;
    std::string token;
    auto take = [&](const std::string& t) {
        if (t.empty()) return;
        int h, m, s;
        if (hour < 0 && std::sscanf(t.c_str(), "%d:%d:%d", &h, &m, &s) == 3) {
            hour = h;
            minute = m;
            second = s;
            return;
        }
        if (std::isdigit(static_cast<unsigned char>(t[0]))) {
            int v = std::atoi(t.c_str());
            if (day < 0 && t.size() <= 2)
                day = v;
            else if (year < 0)
                year = v;
            return;
        }
        std::string l = lower(t.substr(0, 3));
        for (int i = 0; i < 12 && month < 0; ++i) {
            if (l == kMonths[i]) month = i;
        }
    };
    // Space, comma, hyphen and tab end a token; the last token is handled after the loop.
    for (char c : text) {
        if (c == ' ' || c == ',' || c == '-' || c == '\t') {
            take(token);
            token.clear();
        } else {
            token.push_back(c);
        }
    }
    take(token);
    if (day < 1 || day > 31 || month < 0 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60) {
        return false;
    }
    // Two-digit years are widened: below 70 becomes 20xx and 70 to 99 becomes 19xx, so 94 becomes
    // 1994. `timegm` reads the fields as UTC, and the second may be 60.
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    *out = timegm(&tm);
    // The type is a plain struct: `valid` stays false whenever parsing fails, and then `host` and
    // `path` may be empty or partly filled.
    return true;
}

}  // namespace

// A function-local static shared by the whole process, built on first use. Tests must clear it
// between cases.
HttpCookieStorage& HttpCookieStorage::shared() {
    static HttpCookieStorage storage;
    return storage;
}

// `now` is supplied by the caller and is the base for Max-Age and the test for past Expires dates.
// A URL that does not parse drops every value.
void HttpCookieStorage::setCookiesFromResponse(const std::vector<std::string>& values, const std::string& url,
                                               std::time_t now) {
    UrlParts origin = parseUrl(url);
    if (!origin.valid) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& value : values) {
        std::vector<std::string> fields;
        size_t pos = 0;
        // Using `<=` yields at least one field even for an empty value, so `fields[0]` always
        // exists. A trailing ';' adds an empty field whose empty key matches no attribute.
        while (pos <= value.size()) {
            size_t semi = value.find(';', pos);
            if (semi == std::string::npos) semi = value.size();
            fields.push_back(value.substr(pos, semi - pos));
            pos = semi + 1;
        }
        // A first field without '=', or with an empty name, skips the whole value; an empty cookie
        // value is allowed.
        size_t eq = fields[0].find('=');
        if (eq == std::string::npos) continue;
        Cookie cookie;
        cookie.name = trim(fields[0].substr(0, eq));
        cookie.value = trim(fields[0].substr(eq + 1));
        if (cookie.name.empty()) continue;
        bool expired = false;
        bool haveMaxAge = false;
        std::string domainAttr;
        std::string pathAttr;
        for (size_t i = 1; i < fields.size(); ++i) {
            std::string field = trim(fields[i]);
            size_t feq = field.find('=');
            std::string key = lower(trim(field.substr(0, feq)));
            std::string val = feq == std::string::npos ? std::string() : trim(field.substr(feq + 1));
            if (key == "domain") {
                // A leading dot is dropped, so ".example.com" and "example.com" are treated the
                // same.
                domainAttr = lower(val);
                if (!domainAttr.empty() && domainAttr[0] == '.') domainAttr.erase(0, 1);
            } else if (key == "path") {
                pathAttr = val;
            } else if (key == "secure") {
                cookie.secure = true;
            } else if (key == "max-age") {
                // A Max-Age that is empty or has trailing characters is ignored as if absent. A
                // value of zero or below marks the cookie expired instead of setting `expires`.
                char* end = nullptr;
                long long seconds = std::strtoll(val.c_str(), &end, 10);
                if (val.empty() || *end != '\0') continue;
                haveMaxAge = true;
                cookie.persistent = true;
                if (seconds <= 0)
                    expired = true;
                else
                    cookie.expires = now + static_cast<std::time_t>(seconds);
            } else if (key == "expires" && !haveMaxAge) {
                std::time_t when;
                if (parseCookieDate(val, &when)) {
                    cookie.persistent = true;
                    cookie.expires = when;
                    if (when <= now) expired = true;
                }
            }
        }
        if (!domainAttr.empty()) {
            // A domain the host does not belong to, or a bare top-level name,
            // would let one server plant cookies for others.
            if (!domainMatches(origin.host, domainAttr)) continue;
            if (domainAttr.find('.') == std::string::npos && domainAttr != origin.host) continue;
            cookie.domain = domainAttr;
            // `hostOnly` is true when Domain equals the host exactly, so the cookie is then
            // matched by exact host only.
            cookie.hostOnly = domainAttr == origin.host;
        } else {
            cookie.domain = origin.host;
            cookie.hostOnly = true;
        }
        // A cookie marked Secure cannot come from a plain-HTTP response.
        if (cookie.secure && !origin.secure) continue;
        // A Path attribute counts only if it starts with '/'. Otherwise a response from "/a/b/c"
        // gives "/a/b".
        cookie.path = (!pathAttr.empty() && pathAttr[0] == '/') ? pathAttr : defaultPath(origin.path);

        // A cookie with the same name, domain and path is replaced but keeps its original `order`.
        // An expired replacement simply removes the old one, which is how servers delete cookies.
        auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
            return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
        });
        if (same != cookies_.end()) {
            cookie.order = same->order;
            cookies_.erase(same);
        } else {
            cookie.order = nextOrder_++;
        }
        if (!expired) cookies_.push_back(cookie);
    }
}

// The URL is parsed before the lock is taken; the `matching` pointers into `cookies_` are used
// only while it is held. Only persistent cookies can expire here, so session cookies last until
// `clear()`.
std::string HttpCookieStorage::cookieHeaderForUrl(const std::string& url, std::time_t now) const {
    UrlParts target = parseUrl(url);
    if (!target.valid) return std::string();
    std::vector<const Cookie*> matching;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Cookie& c : cookies_) {
        if (c.persistent && c.expires <= now) continue;
        if (c.secure && !target.secure) continue;
        if (c.hostOnly ? target.host != c.domain : !domainMatches(target.host, c.domain)) continue;
        if (!pathMatches(target.path, c.path)) continue;
        matching.push_back(&c);
    }
    // Longer paths come first, and equal lengths keep creation order. The output has the form
    // "a=1;b=2;", with a trailing ';' and no spaces, or is empty when nothing matches.
    std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->order < b->order;
    });
    std::string text;
    for (const Cookie* c : matching) {
        text += c->name;
        text += "=";
        text += c->value;
        text += ";";
    }
    return text;
}

size_t HttpCookieStorage::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cookies_.size();
}

// Empties the list, but `nextOrder_` keeps counting, so later cookies still order after the
// earlier ones.
void HttpCookieStorage::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    cookies_.clear();
}
