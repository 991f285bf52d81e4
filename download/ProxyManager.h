// ProxyManager: the system proxy settings as one download sees them. It reads
// them when it is created and again when told they changed, and hands every
// request a snapshot that stays valid for as long as the request holds it:
// a change replaces the snapshot as a whole under a lock, never in place
// while a request reads it.
//
// Threads: safe for concurrent use.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HttpStream.h"

// The proxies of one moment: per scheme, and the hosts that go direct.
struct ProxyDictionary {
    platform::HttpProxy http;   // empty host: direct
    platform::HttpProxy https;  // empty host: direct
    // Host names (any case) that are reached directly; "*.example.com" or
    // ".example.com" also covers every host below that domain.
    std::vector<std::string> exceptions;

    // The proxy for a request to `url` (direct for an exception, or for a URL
    // that is neither http nor https).
    platform::HttpProxy proxyFor(const std::string& url) const;
};

class ProxyManager {
public:
    // Reads the current settings; the default source is the system's.
    using Source = std::function<ProxyDictionary()>;

    ProxyManager();
    explicit ProxyManager(Source source);
    ProxyManager(const ProxyManager&) = delete;
    ProxyManager& operator=(const ProxyManager&) = delete;
    virtual ~ProxyManager() = default;

    // Reads the settings (obtainProxySettings); returns true.
    bool init();
    // Reads the settings from the source and makes them the current snapshot.
    void obtainProxySettings();
    // The settings changed: read them again.
    void proxyHasChanged();

    // The current snapshot (never null once init() ran).
    std::shared_ptr<const ProxyDictionary> gProxyDict() const;
    // Replaces the current snapshot.
    void setGProxyDict(std::shared_ptr<const ProxyDictionary> dict);

    // The source that reads the system's settings (platform ProxySettings).
    static ProxyDictionary readSystemSettings();

private:
    Source source_;
    mutable std::mutex mutex_;
    std::shared_ptr<const ProxyDictionary> dict_;
};
