// ProxyHolder: the download's owner of its ProxyManager, handed to every
// HTTP communicator of the download. It also keeps the last "Set-Cookie"
// value a communicator received (kept for the download's own use; the
// engine does not read it), and the gate that decides when the download's
// requests may answer a proxy's 407 with its proxy credentials.
//
// Threads: getProxyManager, the cookie value and proxy look-ups are safe for
// concurrent use; init, renew and release are called by the download's
// owner while no request is being made (at init, resume and close).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "download/DLEErrorInfo.h"
#include "download/ProxyCredentialGate.h"
#include "download/ProxyManager.h"

class DLEPreferences;

class ProxyHolder {
public:
    ProxyHolder() = default;
    ProxyHolder(const ProxyHolder&) = delete;
    ProxyHolder& operator=(const ProxyHolder&) = delete;
    ~ProxyHolder() = default;

    // Stores the preferences and creates a ProxyManager that reads the
    // settings now. A null `preferences` fails: error->errorCode -10,
    // error->retryable true, error->message "Input preference is null".
    bool init(DLEPreferences* preferences, DLEErrorInfo* error);

    // Replaces the manager with a new one that reads the settings now (so a
    // resumed download uses the proxies of that moment); clears the cookie
    // value. Returns true.
    bool renew();

    // The manager, or null before init() and after release(). The manager
    // stays alive for as long as the caller holds the pointer.
    std::shared_ptr<ProxyManager> getProxyManager() const;

    // Drops the manager. Returns true.
    bool release();

    // The last "Set-Cookie" value a communicator received.
    void setLastCookie(const std::string& value);
    std::string getLastCookie() const;

    DLEPreferences* getPreferences() const { return preferences_; }

    // The download's proxy-credential gate (safe for concurrent use).
    ProxyCredentialGate& credentialGate() { return credentialGate_; }

    // Test hook: the settings source every manager made from now on reads.
    void setProxySource(ProxyManager::Source source);

private:
    std::shared_ptr<ProxyManager> makeManager() const;

    DLEPreferences* preferences_ = nullptr;
    mutable std::mutex mutex_;
    std::shared_ptr<ProxyManager> manager_;
    std::string lastCookie_;
    ProxyManager::Source source_;
    ProxyCredentialGate credentialGate_;
};
