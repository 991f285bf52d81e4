/*
 * Reads the platform settings file into a mutex-guarded map and answers typed lookups from it. The
 * process-wide instance is built lazily on the first instance() call, which loads the bundle's
 * platform.ini and stops an elevated process whose file fails the load. load() opens the file
 * without following a final link, checks what it opened, reads it whole and parses it. It then
 * swaps the new values in under the lock, or clears everything through fail(). useFile() loads
 * into a temporary object first, so the shared instance changes only on success; the lookups copy
 * values out under the same lock.
 */
#include "platform/Settings.h"

#include "platform/Bundle.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Strips only spaces, tabs and carriage returns, so a line from a CRLF file parses like one with
// plain LF: "  a = b\r" becomes "a = b".
std::string trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// A function-local static is initialised once even when several threads make the first call
// together. An empty path (no bundle found) skips the load and leaves the instance with no values.
Settings& globalSettings() {
    static Settings* settings = [] {
        Settings* s = new Settings();  // lives until process exit
        std::string path = Settings::settingsFilePath();
        if (!path.empty()) {
            bool elevated = geteuid() == 0;
            int rc = s->load(path, elevated);
            if (rc != Settings::kOk && elevated) {
                std::fprintf(stderr, "jrx: refusing to run with administrator rights: %s\n", s->errorText().c_str());
                // _Exit ends the process at once, without atexit handlers or static destructors.
                std::_Exit(78);
            }
            if (rc != Settings::kOk) std::fprintf(stderr, "jrx: %s; using built-in settings\n", s->errorText().c_str());
        }
        return s;
    }();
    return *settings;
}

}  // namespace

Settings::Settings() = default;
Settings::~Settings() = default;

Settings& Settings::instance() {
    return globalSettings();
}

int Settings::useFile(const std::string& path, bool elevated) {
    // The load goes into a local object so that a failure returns before the shared instance is
    // touched.
    Settings loaded;
    int rc = loaded.load(path, elevated);
    if (rc != kOk) return rc;
    Settings& s = instance();
    std::lock_guard<std::mutex> lock(s.mutex_);
    std::lock_guard<std::mutex> lock2(loaded.mutex_);
    s.values_ = loaded.values_;
    s.path_ = loaded.path_;
    s.error_.clear();
    s.problems_ = loaded.problems_;
    return kOk;
}

void Settings::useValues(const std::map<std::string, std::string>& values) {
    instance().setValues(values);
}

std::string Settings::settingsFilePath() {
    std::string resources;
    if (!Bundle::resourcesPath(resources)) return std::string();
    return resources + "/platform.ini";
}

int Settings::load(const std::string& path, bool elevated) {
    std::map<std::string, std::string> values;
    std::vector<std::string> problems;
    // Every failure leaves the object with no values and no problems, the path recorded and `text`
    // as errorText().
    auto fail = [&](int code, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.clear();
        problems_.clear();
        path_ = path;
        error_ = text;
        return code;
    };

    // O_NOFOLLOW: the check below must be about the file itself, not about
    // whatever a link in a user's folder points at.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // A missing file is success with an empty map, so every lookup gives its caller's default.
        if (errno == ENOENT) {
            std::lock_guard<std::mutex> lock(mutex_);
            values_.clear();
            problems_.clear();
            path_ = path;
            error_.clear();
            return kOk;
        }
        // ELOOP comes from O_NOFOLLOW when the last component is a link; only an elevated process
        // treats that as kInsecure.
        return fail(elevated && errno == ELOOP ? kInsecure : kUnreadable,
                    "settings file " + path + " cannot be opened: " + std::strerror(errno));
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return fail(kUnreadable, "settings file " + path + " cannot be examined: " + std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(kNotRegularFile, "settings file " + path + " is not a regular file");
    }
    // For example, a root-owned file with mode 0664 has S_IWGRP set and is refused as kInsecure.
    if (elevated && (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        ::close(fd);
        return fail(kInsecure, "settings file " + path + " must be owned by root and writable by no one else");
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail(kUnreadable, "settings file " + path + " cannot be read: " + std::strerror(e));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);

    size_t pos = 0;
    int lineNo = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = trim(text.substr(pos, end - pos));
        ++lineNo;
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos || trim(line.substr(0, eq)).empty()) {
            problems.push_back("line " + std::to_string(lineNo));
            continue;
        }
        // A key given twice keeps the value from its later line.
        values[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }

    // Swapping under the lock means a reader sees either the whole old set or the whole new one.
    std::lock_guard<std::mutex> lock(mutex_);
    values_.swap(values);
    problems_.swap(problems);
    path_ = path;
    error_.clear();
    return kOk;
}

std::string Settings::getString(const std::string& key, const std::string& defaultValue) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? defaultValue : it->second;
}

namespace {

// Reads a whole decimal number. False when `text` is not one; `beyond` says
// that it is one outside the 64-bit range, `value` then being the nearest
// end of that range.
bool parseWhole(const std::string& text, int64_t& value, bool& beyond) {
    if (text.empty()) return false;
    // errno is reset first so that a value left over from an earlier call is not mistaken for
    // ERANGE.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    // Text with anything after the digits, such as "12abc", is rejected. On ERANGE, strtoll has
    // already returned the nearest 64-bit end.
    if (end == text.c_str() || *end != '\0' || (errno != 0 && errno != ERANGE)) return false;
    beyond = errno == ERANGE;
    value = static_cast<int64_t>(n);
    return true;
}

}  // namespace

int64_t Settings::getInt(const std::string& key, int64_t defaultValue) const {
    int64_t n = 0;
    bool beyond = false;
    // A number beyond the 64-bit range gives the default here, whereas getIntClamped turns it into
    // maxValue. With "99999999999999999999" and range 1 to 3600, that gives 3600.
    if (!parseWhole(getString(key, std::string()), n, beyond) || beyond) return defaultValue;
    return n;
}

int64_t Settings::getIntClamped(const std::string& key, int64_t defaultValue, int64_t minValue,
                                int64_t maxValue) const {
    int64_t n = 0;
    bool beyond = false;
    if (!parseWhole(getString(key, std::string()), n, beyond)) return defaultValue;
    // For example, "-5" with range 0 to 86400 gives 0.
    return std::min(std::max(n, minValue), maxValue);
}

bool Settings::getBool(const std::string& key, bool defaultValue) const {
    std::string v = getString(key, std::string());
    // Lower-casing first lets "TRUE" or "Off" match.
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
    if (v == "0" || v == "false" || v == "no" || v == "off") return false;
    return defaultValue;
}

bool Settings::has(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.count(key) != 0;
}

std::string Settings::path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

std::string Settings::errorText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

std::vector<std::string> Settings::problems() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return problems_;
}

void Settings::setValues(const std::map<std::string, std::string>& values) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_ = values;
    // Values given directly have no file, so path() returns empty and earlier errors and problems
    // are cleared.
    path_.clear();
    error_.clear();
    problems_.clear();
}

}  // namespace platform
