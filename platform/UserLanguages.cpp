/*
 * Finds the locale variables that apply to the console user and derives a locale name and a
 * preferred-language list from them. variables() tries the user's .config/locale.conf, then
 * /etc/locale.conf, then /etc/default/locale, and takes the first file whose parsed text sets any
 * known variable; otherwise it uses the process environment. Files are reached through
 * ConfinedPaths::openFolder below an opened top folder and read with readRegularFile, limited to
 * kMaxSettingsBytes. localeOf and languagesOf depend only on the resulting map. Every call rereads
 * the sources; nothing is cached.
 */
#include "platform/UserLanguages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/ConfinedPaths.h"
#include "platform/RegularFile.h"
#include "platform/Users.h"

namespace platform {

namespace {

// The only variables taken from a settings file or the environment; parseSettings and hasAny both
// check names against this list.
const char* const kVariables[] = {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"};
const size_t kMaxSettingsBytes = 64 * 1024;

// Opens `folder`, then the subfolders in `below` beneath it, then reads `name` from the last one;
// false if any step fails. The top descriptor is closed right after openFolder whatever its
// result, and fd after the read, so no path leaves a descriptor open.
bool readSettingsFile(const std::string& folder, const std::vector<std::string>& below, const char* name,
                      std::string& text) {
    const int top = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return false;
    const int fd = ConfinedPaths::openFolder(top, below, below.size(), false);
    close(top);
    if (fd < 0) return false;
    const bool ok = readRegularFile(fd, name, kMaxSettingsBytes, text);
    close(fd);
    return ok;
}

// An empty value counts as unset, so a file containing only "LANG=" does not end the search for
// the next source.
bool hasAny(const std::map<std::string, std::string>& variables) {
    for (const char* name : kVariables) {
        auto it = variables.find(name);
        if (it != variables.end() && !it->second.empty()) return true;
    }
    return false;
}

// A locale name without its character set: "de_AT.UTF-8@euro" gives
// "de_AT@euro".
std::string withoutCodeset(const std::string& name) {
    const size_t dot = name.find('.');
    if (dot == std::string::npos) return name;
    // '@' is searched for only after the dot, so "de_AT.UTF-8@euro" keeps "@euro"; a name with no
    // dot is returned whole.
    const size_t at = name.find('@', dot);
    return name.substr(0, dot) + (at == std::string::npos ? std::string() : name.substr(at));
}

bool namesALanguage(const std::string& name) {
    // "C", "POSIX" and any "C.<codeset>" such as "C.UTF-8" name no language.
    return !name.empty() && name != "C" && name != "POSIX" && name.compare(0, 2, "C.") != 0;
}

std::string valueOf(const std::map<std::string, std::string>& variables, const char* name) {
    auto it = variables.find(name);
    return it == variables.end() ? std::string() : it->second;
}

}  // namespace

std::map<std::string, std::string> UserLanguages::parseSettings(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    std::string line;
    // Lines that are blank, start with '#' after leading blanks, or lack '=' are skipped. For "
    // LANGUAGE = \"de:en_GB\"\r" the name is trimmed to "LANGUAGE", and the value loses its
    // trailing CR and then its quotes, giving de:en_GB.
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        const size_t equals = line.find('=', start);
        if (equals == std::string::npos) continue;
        std::string name = line.substr(start, equals - start);
        const size_t valueStart = line.find_first_not_of(" \t", equals + 1);
        std::string value = valueStart == std::string::npos ? std::string() : line.substr(valueStart);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
            value.pop_back();
        }
        // Quotes are removed only when the first and last characters are the same quote mark, so a
        // value opened with ' and closed with " is kept as it is.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
            value = value.substr(1, value.size() - 2);
        }
        // Unknown names such as PATH or LC_TIME are dropped; a repeated name keeps its last value.
        for (const char* known : kVariables)
            if (name == known) out[name] = value;
    }
    return out;
}

bool UserLanguages::localeOf(const std::map<std::string, std::string>& variables, std::string& locale) {
    // The first non-empty of LC_ALL and LANG decides. If it names no language (e.g. "C.UTF-8"),
    // the result is false and LANG is not tried.
    for (const char* name : {"LC_ALL", "LANG"}) {
        const std::string value = valueOf(variables, name);
        if (value.empty()) continue;
        if (!namesALanguage(value)) return false;
        locale = withoutCodeset(value);
        return true;
    }
    return false;
}

std::vector<std::string> UserLanguages::languagesOf(const std::map<std::string, std::string>& variables) {
    std::vector<std::string> out;
    // Strips the codeset and then any modifier, so "de_DE.UTF-8@euro" gives "de_DE". Entries
    // naming no language, such as "C" or the empty entry from a trailing ':', are skipped.
    auto addLanguage = [&out](const std::string& name) {
        std::string tag = withoutCodeset(name);
        const size_t at = tag.find('@');
        if (at != std::string::npos) tag.erase(at);
        if (namesALanguage(tag)) out.push_back(tag);
    };
    std::string messages;
    // The messages locale is the first non-empty of LC_ALL, LC_MESSAGES and LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        messages = valueOf(variables, name);
        if (!messages.empty()) break;
    }
    const std::string list = valueOf(variables, "LANGUAGE");
    // As for the C library, the priority list counts only when the messages
    // are in some language at all.
    if (!list.empty() && (messages.empty() || namesALanguage(withoutCodeset(messages)))) {
        std::istringstream entries(list);
        std::string entry;
        while (std::getline(entries, entry, ':')) addLanguage(entry);
        // If every LANGUAGE entry was skipped, the messages locale is used instead: LANGUAGE="C"
        // with LANG="de_AT" gives {"de_AT"}.
        if (!out.empty()) return out;
    }
    if (!messages.empty()) addLanguage(messages);
    return out;
}

std::map<std::string, std::string> UserLanguages::variables() const {
    std::string text;
    std::string home;
    // The .config subfolder is opened as a separate step below the home folder itself.
    if (Users::consoleUserHome(home) && readSettingsFile(home, {".config"}, "locale.conf", text)) {
        std::map<std::string, std::string> found = parseSettings(text);
        if (hasAny(found)) return found;
    }
    // Each /etc path is split at its last slash, so the folder is opened first and the file is
    // read inside it: "/etc/default/locale" gives the folder "/etc/default" and the name "locale".
    for (const char* file : {"locale.conf", "default/locale"}) {
        const std::string path = std::string("/etc/") + file;
        const size_t slash = path.rfind('/');
        if (readSettingsFile(path.substr(0, slash), {}, path.c_str() + slash + 1, text)) {
            std::map<std::string, std::string> found = parseSettings(text);
            if (hasAny(found)) return found;
        }
    }
    // No settings file: the process's own locale, as the C library sees it.
    std::map<std::string, std::string> process;
    for (const char* name : kVariables) {
        const char* value = std::getenv(name);
        // Empty environment values are skipped, as hasAny treats empty as unset.
        if (value && *value) process[name] = value;
    }
    return process;
}

bool UserLanguages::locale(std::string& out) const {
    return localeOf(variables(), out);
}

std::vector<std::string> UserLanguages::preferredLanguages() const {
    return languagesOf(variables());
}

UserLanguages& UserLanguages::consoleUser() {
    // A function-local static, initialised once on first use; it holds no state, so each call
    // reads the settings afresh.
    static UserLanguages instance;
    return instance;
}

}  // namespace platform
