/*
 * Stateless helpers for the preference store: string copies, a UTF-8 check, Base64 encoding, path
 * trimming, and finding or making folders. Folder lookups go through platform::Users and
 * platform::Folders. Existence checks, creation and removal go through platform::FileManager.
 * Failures come back as false, and a few are also logged through the shared Logger under one
 * component name. utilRemoveLastPathComponent checks its input with utilIsValidUtf8 first.
 * utilEncodeDataInBase64 trims its input at the first NUL and then hands it to utilAppendBase64.
 */
#include "prefs/util/NativeUtils.h"

#include "platform/FileManager.h"
#include "platform/Folders.h"
#include "platform/Users.h"
#include "prefs/util/Logger.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// The component name used by every log line written from this file.
const char* const kComponent = "Native-Utils";

}  // namespace

bool utilIsValidUtf8(const std::string& text) {
    size_t i = 0;
    const size_t n = text.size();
    // Each pass reads one lead byte, works out how many continuation bytes follow, and rebuilds
    // the code point from them, so the range checks below can reject overlong forms, surrogates
    // and values above U+10FFFF.
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // There must be more than `extra` bytes left from i. For example, "\xC3" at the end has n
        // - i = 1 and extra = 1, so it is rejected.
        if (n - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // For example, E0 80 80 rebuilds to 0 and is rejected as overlong (below 0x800). ED A0 80
        // rebuilds to 0xD800 and is rejected as a surrogate.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

bool utilNativeStringToString(const char* text, std::string& out) {
    out = text ? text : "";
    return true;
}

bool utilCStringToString(const char* text, std::string& out) {
    return utilNativeStringToString(text, out);
}

bool utilCopyNativeString(const std::string& src, std::string& out) {
    out = src;
    return true;
}

bool utilIntToNativeString(int32_t value, std::string& out) {
    out = std::to_string(value);
    return true;
}

bool utilIsInConsoleUserHome(const std::string& path) {
    std::string home;
    // With no home, or an empty one, nothing counts as inside it.
    if (!platform::Users::consoleUserHome(home) || home.empty()) return false;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // The path must be longer than the home and have '/' right after it. So the home itself is not
    // inside, and "/Users/xy" is not inside "/Users/x".
    return path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/';
}

bool utilCreateDirectory(const std::string& path) {
    bool isFolder = false;
    // Anything already at the path, file or folder, counts as success.
    if (platform::FileManager::exists(path, &isFolder)) return true;
    // Folders inside the console user's home belong to that user (the user's
    // own processes use the same store), as the user domain's folders do.
    if (utilIsInConsoleUserHome(path)) return platform::Folders::createForConsoleUser(path);
    platform::FileManager::FolderAttributes attributes;
    attributes.mode = 0755;
    return platform::FileManager::createDirectory(path, attributes, nullptr);
}

bool utilFileExistsAtPath(const std::string& path) {
    bool isFolder = false;
    return platform::FileManager::exists(path, &isFolder) && !isFolder;
}

bool utilDeleteFileIfExitsAtPath(const std::string& path) {
    // A missing path, or a folder, means there is nothing to delete, so this reports success.
    if (!utilFileExistsAtPath(path)) return true;
    std::string error;
    if (platform::FileManager::removeEntry(path, &error)) return true;
    Logger::getInstance()->logFatal(kComponent, "Error in utilDeleteFileIfExitsAtPath %s. error %s", path.c_str(),
                                    error.c_str());
    return false;
}

bool utilRemoveLastPathComponent(std::string& path) {
    if (!utilIsValidUtf8(path)) return false;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) {
        p.clear();
    } else {
        p.erase(slash);
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        if (p.empty()) p = "/";
    }
    path = p;
    return true;
}

bool utilGetUserAppDataFolder(std::string& out) {
    std::string folder;
    std::string error;
    // errno is cleared so the value logged below comes from this lookup rather than from an
    // earlier call.
    errno = 0;
    if (!platform::Folders::find(platform::Folders::kUserDomain, platform::Folders::kApplicationSupportFolderType, true,
                                 folder, &error)) {
        Logger::getInstance()->logWarn(
            kComponent, "Failed in finding location information  in utilGetUserAppDataFolder error:%d", errno);
        return false;
    }
    out = folder;
    return true;
}

bool utilGetCommonAppDataFolder(std::string& out) {
    std::string folder;
    if (!platform::Folders::find(platform::Folders::kLocalDomain, platform::Folders::kApplicationSupportFolderType,
                                 true, folder)) {
        // Not made (no rights): the path is still the answer.
        platform::Folders::find(platform::Folders::kLocalDomain, platform::Folders::kApplicationSupportFolderType,
                                false, folder);
    }
    out = folder + "/Tarvo";
    return true;
}

bool utilGetHomeFolder(std::string& out) {
    std::string home;
    // If the user database has no entry, out keeps its old value and the call still returns true.
    if (platform::Users::homeFolderOf(geteuid(), home)) out = home;
    return true;
}

bool utilGetConsoleUserHomeFolder(std::string& out) {
    std::string home;
    if (!platform::Users::consoleUserHome(home) || home.empty()) return false;
    out = home;
    return true;
}

void utilAppendBase64(const uint8_t* data, size_t length, std::string& out) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    // Each group of 3 bytes becomes 4 characters. For example, "abc" is 0x616263, which splits
    // into indices 24, 22, 9, 35 and gives "YWJj".
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "==". For "a", 0x61 << 16 gives indices 24 and
    // 16, so "YQ==". Two leftover bytes give three characters and "=".
    if (i < length) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < length) v |= uint32_t(data[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

bool utilEncodeDataInBase64(const char* data, uint32_t length, std::string& out) {
    if (data == nullptr || length == 0) {
        Logger::getInstance()->logInfo(kComponent, "Invalid arguments to utilEncodeDataInBase64.");
        return false;
    }
    // The text ends at its NUL, but never beyond the length the caller gave.
    const size_t n = strnlen(data, length);
    utilAppendBase64(reinterpret_cast<const uint8_t*>(data), n, out);
    return true;
}
