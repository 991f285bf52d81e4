// The platform settings: one "key = value" file, platform.ini, in the
// resources of the program's own bundle (Contents/Resources/platform.ini).
// Every platform layer reads its choices and every built-in secret or host
// from here; a missing file or key means the built-in default, which each
// caller passes with its lookup.
//
// File format: one "key = value" per line; blanks around key and value are
// trimmed; lines whose first non-blank character is '#' are comments; a line
// without '=' is ignored and recorded in problems(). A key given twice keeps
// its last value.
//
// Every key the program reads, with its built-in default and the layer that
// reads it: "key = default", then "layer: what it sets". "(empty)" is an empty
// default; a key part in angle brackets stands for each of the names given
// below it. ./check-settings.sh (run by CI) fails when the code reads a key
// that has no row here. A number that becomes a deadline, a wait, a size or
// a count is read with getIntClamped: a value outside the range its row
// gives ("0 to ...", "at least 0") counts as the nearest end of that range.
//
// Platform layers:
//   users.console_user = (empty)
//       platform/Users: user name of the console user where the login
//       manager reports no user session on seat0 (servers, CI); empty or
//       unknown: the real user of the process
//   users.home = (empty)
//       platform/Users: home folder of the console user; empty: the one the
//       user database names
//   system.version = 10.6.8
//       platform/SystemVersion: the emulated operating-system version
//   folders.root = /
//       platform/Folders: root of the local domain (<root>/Library/...,
//       <root>/Applications/Utilities, <root>/Users/Shared)
//   volumes.case_sensitive = (empty)
//       platform/Volumes: folder trees on case-sensitive volumes, separated
//       by ':'; empty: none, as on a default volume
//   diskimages.max_total_bytes = 17179869184 (16 GiB)
//       platform/DiskImages: cap on the bytes one disk-image attach writes,
//       holes and every name of a hard-linked file counted (at least 0)
//   diskimages.max_entries = 50000
//       platform/DiskImages: cap on the entries of one disk-image attach,
//       folders and links included (at least 0)
//   diskimages.timeout_seconds = 600
//       platform/DiskImages: cap on the time one attach takes (0 to 86400)
//   launcher.url_opener = /usr/bin/xdg-open
//       platform/Launcher: the program that opens a URL for the console user
//   launchagents.loader = /bin/launchctl
//       platform/LaunchAgents: the agent loader command, words separated by
//       blanks (never a shell); the agent's property list is added
//   elevation.command = pkexec
//       platform/Elevation: the command that runs a program with
//       administrator rights, words separated by blanks (never a shell); a
//       first word without '/' is looked for in the system's program folders
//   tls.ca_file = (empty)
//       platform/HttpStream: PEM file of the certificate authorities TLS
//       peers are verified against; empty: the system's own
//   codesigning.trust_anchors = (empty)
//       platform/CodeSigning: PEM file of the trust anchors of code
//       signatures; empty: none, so no signature verifies
//   proxy.<scheme>.enable = false
//       platform/ProxySettings: whether requests of <scheme> (http, https)
//       go through the proxy below
//   proxy.<scheme>.host = (empty)
//       platform/ProxySettings: host of the proxy for <scheme>
//   proxy.<scheme>.port = 80
//       platform/ProxySettings: port of the proxy for <scheme> (1-65535)
//   proxy.exceptions = (empty)
//       platform/ProxySettings: hosts reached without a proxy, separated by
//       ','; "*.example.com" or ".example.com" also names every host below
//   proxy.autodiscovery.enable = false
//       platform/ProxySettings: proxy auto-discovery is on (recorded, not
//       evaluated)
//   proxy.autoconfig.enable = false
//       platform/ProxySettings: a proxy auto-configuration script is on
//       (recorded, not evaluated)
//   proxy.autoconfig.url = (empty)
//       platform/ProxySettings: the URL of that script
//
// The other layers (those that bound outside input, hold the maker's names,
// hosts and secrets):
//   codesigning.maker_name_long = tarvo systems incorporated
//       util/SignatureVerifier: the maker's signer name, long form
//   codesigning.maker_name_short = tarvo systems inc
//       util/SignatureVerifier: the maker's signer name, short form
//   unzip.max_total_bytes = 17179869184 (16 GiB)
//       util/UnzipHandler: cap on the bytes one ZIP extraction writes (at
//       least 0)
//   unzip.max_entries = 50000
//       util/UnzipHandler: cap on the entries of one ZIP extraction, folders
//       and links included (at least 0)
//   productinfo.packageserviceurl = https://packages.skyloom.invalid/tarvo-ffc-external/core/v1/applications
//       core/support/ProductInfo: the package service's URL where the
//       bundle's product information names none
//   packageservice.api_key = KWDTN_V7_1
//       core/WorkflowApplicationXml: the key sent to the package service
//   download.min_bytes_per_second = 256
//       download/DownloadGlobalData: throughput floor: a connection below it
//       for the whole dead-connection window counts as dead; 0: any byte
//       keeps a connection alive
//   applicationxml.max_bytes = 4194304 (4 MiB)
//       core/WorkflowApplicationXml: largest applications XML that is
//       downloaded and parsed (at least 0)
//   assets.max_extracted_bytes = (8 times the asset's declared size)
//       pdm/assets/CompressedAssetBase: cap on the bytes a ZIP or disk-image
//       asset of a package unpacks to (at least 0)
//   helper.token_prefix = QVRXA
//       bridge/HelperAuthToken: the five capital letters before the time in
//       the helper's handshake token; any other value gives the default
//   helper.token_suffix = KZM
//       bridge/HelperAuthToken: the three capital letters after it, likewise
//
// The preference store's keys (prefs/StoreConstants.h); a change makes the
// values stored before unreadable:
//   prefs.derivation_key = MorrowKestrelLanternWays
//       prefs/StoreConstants: key of the key derivation
//   prefs.iv_character = Q
//       prefs/StoreConstants: character of the default IV
//   prefs.default_key_seed = 1418675309
//       prefs/StoreConstants: seed of the default key
//
// The event service's host, optionally ":port", per environment (events go
// to "https://" + host; the bootstrapper's go to production):
//   telemetry.host.development = events-dev.skyloom.invalid
//       telemetry/ETSClient: host for the development environment
//   telemetry.host.qa = events-qa.skyloom.invalid
//       telemetry/ETSClient: host for the QA environments
//   telemetry.host.staging = events-stage.skyloom.invalid
//       telemetry/ETSClient: host for staging
//   telemetry.host.production = events.skyloom.invalid
//       telemetry/ETSClient: host for production
//   telemetry.drain_limit_ms = 2000
//       telemetry/ETSAsyncSender: the longest, in milliseconds, the end of a
//       run waits for the queued events to be posted before it drops them
//       (0 to 3600000)
//   telemetry.post_timeout_s = 30
//       telemetry/ETSClient: the longest, in seconds, one post of an event
//       waits for the service's answer (1 to 3600)
//
// Elevated processes (effective uid 0) read the file only when root owns it
// and neither group nor others can write it; otherwise the process-wide
// instance stops the process with a clear error rather than running on
// values a user could have planted.
//
// Thread safety: all lookups are safe for concurrent use; values are copied
// out. useFile() may be called while other threads read.
#ifndef JRX_PLATFORM_SETTINGS_H
#define JRX_PLATFORM_SETTINGS_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class Settings {
public:
    // Status codes of load().
    enum Status {
        kOk = 0,              // file read (or absent: defaults everywhere)
        kUnreadable = -1,     // the file exists but could not be read
        kInsecure = -2,       // elevated and the file is not root-owned or is
                              // writable by group or others
        kNotRegularFile = -3  // the path names something other than a file
    };

    Settings();
    virtual ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // The process-wide settings. The first call loads the bundle's
    // platform.ini (see settingsFilePath()). When that load fails in an
    // elevated process, a clear message goes to standard error and the
    // process exits with status 78 (configuration error); without
    // administrator rights the failure is reported there and the built-in
    // defaults apply. Never fails.
    static Settings& instance();

    // Replaces the process-wide settings with the contents of `path` (tests
    // and tools name their own file). Returns the load status; on failure the
    // previous values stay. `elevated` selects the ownership check, as
    // load() does.
    static int useFile(const std::string& path, bool elevated = false);

    // Replaces the process-wide settings with the given values (tests).
    static void useValues(const std::map<std::string, std::string>& values);

    // The path of the bundle's settings file: the executable's bundle
    // resources folder + "/platform.ini". Empty when the executable's own
    // path cannot be found.
    static std::string settingsFilePath();

    // Reads `path` into this object, replacing what it held. A missing file
    // gives kOk with no values. With `elevated`, a file that root does not
    // own or that group or others may write gives kInsecure (and no values).
    // errorText() describes any failure.
    int load(const std::string& path, bool elevated);

    // Lookups: the value for `key`, or `defaultValue` when the key is absent.
    // getInt: a value that is not a whole decimal number in range also gives
    // the default. getBool: "1", "true", "yes", "on" (any case) are true;
    // "0", "false", "no", "off" false; anything else the default.
    std::string getString(const std::string& key, const std::string& defaultValue) const;
    int64_t getInt(const std::string& key, int64_t defaultValue) const;
    // The reader of a number that becomes a deadline, a wait, a size or a
    // count: a value below minValue gives minValue and one above maxValue
    // (beyond the 64-bit range too) gives maxValue, so that no arithmetic on
    // it can overflow; an absent key or a value that is not a whole decimal
    // number gives defaultValue as it is. Requires minValue <= maxValue.
    int64_t getIntClamped(const std::string& key, int64_t defaultValue, int64_t minValue, int64_t maxValue) const;
    bool getBool(const std::string& key, bool defaultValue) const;
    bool has(const std::string& key) const;

    // The path last loaded (empty for values given directly), and the text of
    // the last failure (empty after success).
    std::string path() const;
    std::string errorText() const;
    // Lines that were ignored because they held no '=' ("line N").
    std::vector<std::string> problems() const;

    // Replaces all values (used by useValues and by tests of single layers).
    void setValues(const std::map<std::string, std::string>& values);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
    std::string path_;
    std::string error_;
    std::vector<std::string> problems_;
};

}  // namespace platform

#endif
