/*
 * Decides whether an existing absolute path lies in a folder named in the colon-separated
 * "volumes.case_sensitive" setting and reports that as case-sensitive. It returns false, leaving
 * the output untouched, for a relative path or one that stat cannot examine.
 */
#include "platform/Volumes.h"

#include <sys/stat.h>

#include "platform/Settings.h"

namespace platform {

const char* const Volumes::kCaseSensitiveKey = "volumes.case_sensitive";

namespace {

// Drops trailing slashes except the one of the root.
std::string trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Matches on a component boundary: "/data/x" lies in "/data" but "/database" does not; "/" holds
// every path.
bool liesIn(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    if (path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

}  // namespace

bool Volumes::isCaseSensitive(const std::string& path, bool& caseSensitive) {
    if (path.empty() || path[0] != '/') return false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;

    const std::string p = trimmed(path);
    const std::string list = Settings::instance().getString(kCaseSensitiveKey, "");
    bool found = false;
    size_t start = 0;
    // The `<=` lets the loop visit the entry after the last colon: "a:" yields "a" and then an
    // empty entry, and an empty list yields one empty entry, all of them skipped when empty.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(start, end - start);
        // Blanks around entries are allowed in the settings file.
        const size_t b = entry.find_first_not_of(" \t");
        const size_t e = entry.find_last_not_of(" \t");
        entry = (b == std::string::npos) ? std::string() : entry.substr(b, e - b + 1);
        // Entries not starting with '/' after trimming are ignored, and trailing slashes are
        // dropped, so "/data/" matches like "/data".
        if (!entry.empty() && entry[0] == '/' && liesIn(p, trimmed(entry))) {
            found = true;
            break;
        }
        start = end + 1;
    }
    // A path in no listed folder still succeeds, with caseSensitive set to false.
    caseSensitive = found;
    return true;
}

}  // namespace platform
