/*
 * Decides which proxy a URL goes through and keeps one download's snapshot of the proxy settings.
 * proxyFor splits the URL into a lower-case scheme and host. It returns direct for any host that
 * matches an exception pattern, and otherwise picks the http or https entry. ProxyManager reads a
 * fresh ProxyDictionary from its source on init and on each proxyHasChanged. It swaps the shared
 * snapshot pointer under its mutex, so readers always hold a whole, unchanging snapshot.
 */
#include "download/ProxyManager.h"

#include <cctype>

#include "platform/ProxySettings.h"

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Scheme and host (lower case, without port or brackets) of an absolute URL.
bool splitUrl(const std::string& url, std::string* scheme, std::string* host) {
    // Without "://" the string is not taken as an absolute URL, and proxyFor then returns direct,
    // as for "no url".
    size_t sep = url.find("://");
    if (sep == std::string::npos) return false;
    *scheme = lower(url.substr(0, sep));
    size_t start = sep + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    // A bracketed IPv6 literal keeps what lies between the brackets; any other host ends at the
    // first ':', which starts the port.
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        *host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        *host = authority.substr(0, authority.find(':'));
    }
    *host = lower(*host);
    return true;
}

bool isException(const std::string& host, const std::string& rawPattern) {
    std::string pattern = lower(rawPattern);
    while (!pattern.empty() && std::isspace(static_cast<unsigned char>(pattern.back()))) pattern.pop_back();
    while (!pattern.empty() && std::isspace(static_cast<unsigned char>(pattern.front()))) pattern.erase(0, 1);
    if (pattern.empty()) return false;
    if (pattern == "*") return true;
    // "*.inside.test" becomes ".inside.test". "a.inside.test" ends with it and is longer, so it
    // matches. "inside.test" (11 chars) is not longer than the pattern (12), so it still goes
    // through the proxy.
    if (pattern.compare(0, 2, "*.") == 0) {
        // "*.example.com": the hosts below the domain, not the domain itself.
        pattern.erase(0, 1);
        return host.size() > pattern.size() && host.compare(host.size() - pattern.size(), pattern.size(), pattern) == 0;
    }
    // A bare leading '.' also covers the domain itself: ".corp.test" matches "corp.test" and
    // "x.y.corp.test". It does not match "notcorp.test", because the compared tail includes the
    // dot.
    if (pattern[0] == '.') {
        if (host == pattern.substr(1)) return true;
        return host.size() > pattern.size() && host.compare(host.size() - pattern.size(), pattern.size(), pattern) == 0;
    }
    return host == pattern;
}

}  // namespace

platform::HttpProxy ProxyDictionary::proxyFor(const std::string& url) const {
    std::string scheme, host;
    if (!splitUrl(url, &scheme, &host)) return platform::HttpProxy();
    for (const std::string& pattern : exceptions) {
        if (isException(host, pattern)) return platform::HttpProxy();
    }
    if (scheme == "http") return http;
    if (scheme == "https") return https;
    return platform::HttpProxy();
}

ProxyManager::ProxyManager() : source_(&ProxyManager::readSystemSettings) {}

// An empty source falls back to the system reader, so source_ is always callable.
ProxyManager::ProxyManager(Source source)
    : source_(source ? std::move(source) : Source(&ProxyManager::readSystemSettings)) {}

bool ProxyManager::init() {
    obtainProxySettings();
    return true;
}

void ProxyManager::obtainProxySettings() {
    // Read outside the lock: the source may take time, and readers keep the
    // old snapshot meanwhile.
    auto fresh = std::make_shared<const ProxyDictionary>(source_());
    setGProxyDict(std::move(fresh));
}

void ProxyManager::proxyHasChanged() {
    obtainProxySettings();
}

std::shared_ptr<const ProxyDictionary> ProxyManager::gProxyDict() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dict_;
}

void ProxyManager::setGProxyDict(std::shared_ptr<const ProxyDictionary> dict) {
    std::shared_ptr<const ProxyDictionary> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::move(dict_);
        dict_ = std::move(dict);
    }
    // `old` is freed here, outside the lock, unless a request still holds it.
}

ProxyDictionary ProxyManager::readSystemSettings() {
    ProxyDictionary dict;
    platform::ProxyConfig config;
    if (!platform::ProxySettings::copyCurrent(config)) return dict;  // direct
    // A scheme's entry is filled only when that scheme is enabled with a non-empty host; otherwise
    // its host stays empty and the scheme goes direct.
    if (config.http.enabled && !config.http.host.empty()) {
        dict.http.host = config.http.host;
        dict.http.port = config.http.port;
    }
    if (config.https.enabled && !config.https.host.empty()) {
        dict.https.host = config.https.host;
        dict.https.port = config.https.port;
    }
    dict.exceptions = config.exceptions;
    return dict;
}
