// ProxySettings: the system's proxy settings, which on this platform live in
// the settings file (platform.ini):
//
//   proxy.http.enable    = yes|no   proxy for http:// requests
//   proxy.http.host      = host     proxy.http.port  = port (default 80)
//   proxy.https.enable   = yes|no   proxy for https:// requests
//   proxy.https.host     = host     proxy.https.port = port (default 80)
//   proxy.exceptions     = a, *.b, .c   hosts reached directly (exact names,
//                                       or any name under *.b / .c)
//   proxy.autodiscovery.enable = yes|no  }  reported only: automatic
//   proxy.autoconfig.enable    = yes|no  }  configuration scripts are not
//   proxy.autoconfig.url       = url     }  evaluated here
//
// Every read takes the file as it is now, so a change made between two
// requests applies to the second (the settings file is re-read when it has
// one; an elevated process ignores a changed file that is no longer
// root-owned and private, and keeps the values it started with).
//
// Thread safety: safe for concurrent use.
#ifndef JRX_PLATFORM_PROXYSETTINGS_H
#define JRX_PLATFORM_PROXYSETTINGS_H

#include <string>
#include <vector>

#include "platform/HttpStream.h"

namespace platform {

struct ProxyEntry {
    bool enabled = false;
    std::string host;
    int port = 0;
};

struct ProxyConfig {
    ProxyEntry http;
    ProxyEntry https;
    std::vector<std::string> exceptions;
    bool autoDiscovery = false;
    bool autoConfig = false;
    std::string autoConfigUrl;
};

class ProxySettings {
public:
    ProxySettings() = delete;

    // The settings now. False when they could not be read at all (then
    // `config` holds no proxy).
    static bool copyCurrent(ProxyConfig& config);

    // The proxy `config` gives for `url`: the entry of its scheme when enabled
    // with a host, unless the URL's host is an exception. An empty host means
    // a direct connection.
    static HttpProxy proxyForUrl(const ProxyConfig& config, const std::string& url);
};

}  // namespace platform

#endif  // JRX_PLATFORM_PROXYSETTINGS_H
