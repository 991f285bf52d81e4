/*
 * Turns the proxy.* settings into a ProxyConfig and chooses the proxy for a URL from it.
 * copyCurrent reloads the settings file on each call when the settings have a path, and otherwise
 * reads the values already held. proxyForUrl takes the URL's scheme and host, selects the http or
 * https entry, and falls back to a direct connection when that entry is off, has no host, or the
 * host is an exception.
 */
#include "platform/ProxySettings.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/Settings.h"
#include "platform/Users.h"

namespace platform {

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// settings-keys: proxy.<scheme>.enable proxy.<scheme>.host proxy.<scheme>.port
void readEntry(const Settings& s, const std::string& prefix, ProxyEntry& e) {
    e.enabled = s.getBool(prefix + ".enable", false);
    e.host = trim(s.getString(prefix + ".host", ""));
    int64_t port = s.getInt(prefix + ".port", 80);
    // Ports outside 1 to 65535 fall back to 80, just as an absent one does: 0 or 70000 both give
    // 80.
    e.port = (port > 0 && port < 65536) ? static_cast<int>(port) : 80;
}

void readConfig(const Settings& s, ProxyConfig& config) {
    readEntry(s, "proxy.http", config.http);
    readEntry(s, "proxy.https", config.https);
    std::stringstream list(s.getString("proxy.exceptions", ""));
    std::string item;
    // Items are split on commas, trimmed and lower-cased, and empty ones dropped: " localhost,
    // *.corp.example , .lan" gives three entries.
    while (std::getline(list, item, ',')) {
        item = lower(trim(item));
        if (!item.empty()) config.exceptions.push_back(item);
    }
    config.autoDiscovery = s.getBool("proxy.autodiscovery.enable", false);
    config.autoConfig = s.getBool("proxy.autoconfig.enable", false);
    config.autoConfigUrl = trim(s.getString("proxy.autoconfig.url", ""));
}

// The scheme and host of a URL, lower-cased; false when it has none.
bool schemeAndHost(const std::string& url, std::string& scheme, std::string& host) {
    size_t sep = url.find("://");
    if (sep == std::string::npos) return false;
    scheme = lower(url.substr(0, sep));
    size_t start = sep + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    host = lower(host);
    return !host.empty();
}

bool isException(const ProxyConfig& config, const std::string& host) {
    for (const auto& e : config.exceptions) {
        if (e == host) return true;
        std::string suffix;
        // Both "*.b" and ".b" become the suffix ".b", and the host must be longer than it, so
        // "*.corp.example" matches "a.corp.example" but not "corp.example".
        if (e.compare(0, 2, "*.") == 0)
            suffix = e.substr(1);
        else if (!e.empty() && e[0] == '.')
            suffix = e;
        if (!suffix.empty() && host.size() > suffix.size() &&
            host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

}  // namespace

bool ProxySettings::copyCurrent(ProxyConfig& config) {
    // Reset first so exceptions and fields from an earlier call do not carry over.
    config = ProxyConfig();
    Settings& current = Settings::instance();
    std::string path = current.path();
    if (!path.empty()) {
        Settings fresh;
        // The elevation flag is passed to load; any result but kOk leaves the fresh object unused,
        // and the values held by the instance are read instead.
        if (fresh.load(path, Users::isElevated()) == Settings::kOk) {
            readConfig(fresh, config);
            return true;
        }
    }
    readConfig(current, config);
    return true;
}

HttpProxy ProxySettings::proxyForUrl(const ProxyConfig& config, const std::string& url) {
    HttpProxy proxy;
    std::string scheme, host;
    if (!schemeAndHost(url, scheme, host)) return proxy;
    const ProxyEntry* entry = nullptr;
    if (scheme == "http")
        entry = &config.http;
    else if (scheme == "https")
        entry = &config.https;
    // Schemes other than http and https have no entry, so they, like disabled or hostless entries,
    // get the default, direct proxy.
    if (!entry || !entry->enabled || entry->host.empty()) return proxy;
    if (isException(config, host)) return proxy;
    proxy.host = entry->host;
    proxy.port = entry->port;
    return proxy;
}

}  // namespace platform
