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
// Keys used by the platform layers themselves:
//   users.console_user   user name of the console user where the login
//                        manager reports no user session on seat0
//                        (servers, CI)
//   users.home           home folder of the console user (default: the one
//                        the user database names)
//   system.version       the emulated operating-system version, "10.6.8"
//   diskimages.max_total_bytes  cap on the bytes one disk-image attach writes,
//                        holes and every name of a hard-linked file counted
//                        (default 16 GiB)
//   diskimages.max_entries  cap on the entries of one disk-image attach,
//                        folders and links included (default 50000)
//   diskimages.timeout_seconds  cap on the time one attach takes (600)
//   launcher.url_opener  the program that opens a URL for the console user
//                        (default /usr/bin/xdg-open)
//
// Keys read by the other layers (those that bound outside input):
//   unzip.max_total_bytes  cap on the bytes one ZIP extraction writes
//                        (default 16 GiB)
//   unzip.max_entries    cap on the entries of one ZIP extraction, folders
//                        and links included (default 50000)
//   applicationxml.max_bytes  largest applications XML that is downloaded
//                        and parsed (default 4 MiB)
//   assets.max_extracted_bytes  cap on the bytes a ZIP or disk-image asset
//                        of a package unpacks to (default: 8 times the
//                        asset's declared size)
//
// Keys of the preference store (prefs/StoreConstants.h); a change makes the
// values stored before unreadable:
//   prefs.derivation_key    key of the key derivation,
//                           "MorrowKestrelLanternWays"
//   prefs.iv_character      character of the default IV, "Q"
//   prefs.default_key_seed  seed of the default key, 1418675309
//
// Keys read by the telemetry client (host, optionally ":port", of the event
// service per environment; events go to "https://" + host):
//   telemetry.host.development  default "events-dev.skyloom.invalid"
//   telemetry.host.qa           default "events-qa.skyloom.invalid"
//   telemetry.host.staging      default "events-stage.skyloom.invalid"
//   telemetry.host.production   default "events.skyloom.invalid" (the
//                               bootstrapper's events go here)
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
