/*
 * Resolves well-known folders by numeric id and provides path, folder and file helpers on top of
 * the platform layer. getSpecialFolderPath maps each id to one of: a platform folder lookup, the
 * process home, a fixed path, the program's location, or another id's result plus a suffix. The
 * program location strips a bundle's executable folder back to the bundle itself. The path helpers
 * work on strings only, while creation, deletion, copying, reading and writing go through platform
 * file calls and report failures through the library log. readFileToString returns UTF-8 as read
 * and converts anything else from UTF-16.
 */
#include "util/FileUtils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/FileManager.h"
#include "platform/ProcessInfo.h"
#include "platform/Users.h"
#include "util/LibraryLog.h"
#include "util/Logger.h"

namespace {

// Component name attached to each log line from this file.
const char kComponent[] = "FileUtils";

// Lexical standardisation: no empty or "." components, ".." folded where a
// component precedes it, no trailing slash.
std::string standardise(const std::string& path) {
    // Examples: "a/./b/../c/" gives "a/c". "/../x" gives "/x", because ".." at the root of an
    // absolute path is dropped. "../x" keeps its "..". Both "" and "./" give ".".
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    // Running until i equals the size lets the text after the last slash, or the empty part after
    // a trailing slash, pass through the same tests.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            // A ".." that follows another ".." is kept, since there is no named component for it
            // to cancel.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += "/";
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool programLocation(std::string& path) {
    // Inside a bundle the executable sits in <bundle>/Contents/MacOS, so the folder above that
    // marker is the program. For example, "/Apps/X.app/Contents/MacOS/x" gives "/Apps/X.app".
    std::string executable;
    if (!platform::Bundle::executablePath(executable)) return false;
    std::string folder = executable;
    if (!FileUtils::getParentFolder(folder)) return false;
    // Standardising before the suffix test lets a folder such as "/A.app/Contents/./MacOS" match
    // the marker as well.
    folder = standardise(folder);
    const std::string marker = "/Contents/MacOS";
    // The size test refuses a folder that is only the marker, which would leave an empty program
    // path.
    if (endsWith(folder, marker) && folder.size() > marker.size()) {
        path = folder.substr(0, folder.size() - marker.size());
        return true;
    }
    // Not inside a bundle: the executable stands for the program.
    path = executable;
    return true;
}

// Appends the suffixes to the base folder of a SpecialFolderId.
bool withSuffix(int baseId, const char* suffix, std::string& path) {
    // Fails without touching `path` when the base folder cannot be found.
    std::string base;
    if (!FileUtils::getSpecialFolderPath(baseId, base)) return false;
    path = base + suffix;
    return true;
}

// Converts UTF-16 (with a byte-order mark, else big-endian) to UTF-8.
bool utf16ToUtf8(const std::string& bytes, std::string& out) {
    // UTF-16 uses two bytes per unit, so an odd length is refused outright. An empty input gives
    // an empty result and true.
    if (bytes.size() % 2 != 0) return false;
    size_t i = 0;
    bool little = false;
    if (bytes.size() >= 2) {
        const unsigned char a = static_cast<unsigned char>(bytes[0]);
        const unsigned char b = static_cast<unsigned char>(bytes[1]);
        // A byte-order mark is consumed and not copied to the output.
        if (a == 0xFF && b == 0xFE) {
            little = true;
            i = 2;
        } else if (a == 0xFE && b == 0xFF) {
            i = 2;
        }
    }
    auto unit = [&](size_t at) -> unsigned {
        const unsigned char a = static_cast<unsigned char>(bytes[at]);
        const unsigned char b = static_cast<unsigned char>(bytes[at + 1]);
        return little ? (static_cast<unsigned>(b) << 8 | a) : (static_cast<unsigned>(a) << 8 | b);
    };
    std::string text;
    while (i < bytes.size()) {
        unsigned cp = unit(i);
        i += 2;
        // A high surrogate must be followed by a low one. Example: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600, which the four-byte branch below writes as F0 9F 98 80.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i >= bytes.size()) return false;
            const unsigned low = unit(i);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            i += 2;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        if (cp < 0x80) {
            text += static_cast<char>(cp);
        } else if (cp < 0x800) {
            text += static_cast<char>(0xC0 | (cp >> 6));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            text += static_cast<char>(0xE0 | (cp >> 12));
            text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (cp >> 18));
            text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // `out` is replaced only once the whole input has converted.
    out.swap(text);
    return true;
}

bool isValidUtf8(const std::string& s) {
    // Checks each lead byte's length, its continuation bytes and the decoded value. It refuses
    // overlong forms, values above 0x10FFFF and surrogates. For example, C0 80 decodes to 0, below
    // the two-byte minimum of 0x80.
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len;
        unsigned cp, min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            // Continuation bytes 0x80 to 0xBF in lead position, and bytes from 0xF8 up, end up
            // here.
            return false;
        }
        // A sequence cut off by the end of the string is refused.
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace

bool FileUtils::getSpecialFolderPath(int folderId, std::string& path) {
    // Work goes into a local, so `path` keeps its old value whenever the lookup fails.
    std::string result;
    bool found = false;
    switch (folderId) {
        case kSpecialFolderLocalApplications:
            found = findFolder(platform::Folders::kLocalDomain, platform::Folders::kApplicationsFolderType, result);
            break;
        case kSpecialFolderLocalApplicationSupport:
        // Both ids resolve to the same local folder.
        case kSpecialFolderLocalApplicationSupport2:
            found =
                findFolder(platform::Folders::kLocalDomain, platform::Folders::kApplicationSupportFolderType, result);
            break;
        case kSpecialFolderLocalPreferences:
            found = findFolder(platform::Folders::kLocalDomain, platform::Folders::kPreferencesFolderType, result);
            break;
        case kSpecialFolderProcessHome:
            found = platform::ProcessInfo::homeFolder(result);
            break;
        case kSpecialFolderUserDocuments:
            found = findFolder(platform::Folders::kUserDomain, platform::Folders::kDocumentsFolderType, result);
            break;
        case kSpecialFolderUserApplicationSupport:
            found =
                findFolder(platform::Folders::kUserDomain, platform::Folders::kApplicationSupportFolderType, result);
            break;
        case kSpecialFolderSharedUserData:
            found = findFolder(platform::Folders::kLocalDomain, platform::Folders::kSharedUserDataFolderType, result);
            break;
        case kSpecialFolderTemporary:
            result = "/tmp";
            found = true;
            break;
        case kSpecialFolderProgramLocation:
            found = programLocation(result);
            break;
        case kSpecialFolderProgramParent:
            // For a bundle this is the folder that holds it; for a bare executable, the folder
            // that holds the executable.
            found = programLocation(result) && getParentFolder(result);
            break;
        case kSpecialFolderLocalTarvo:
            // Each suffixed id resolves its base id first and fails when that lookup fails.
            found = withSuffix(kSpecialFolderLocalApplicationSupport, "/Tarvo", result);
            break;
        case kSpecialFolderUserTarvo:
            found = withSuffix(kSpecialFolderUserApplicationSupport, "/Tarvo", result);
            break;
        case kSpecialFolderSharedTarvo:
            found = withSuffix(kSpecialFolderSharedUserData, "/Tarvo", result);
            break;
        case kSpecialFolderLocalQuil:
            found = withSuffix(kSpecialFolderLocalApplicationSupport, "/Tarvo/QUIL", result);
            break;
        case kSpecialFolderUserQuil:
            found = withSuffix(kSpecialFolderUserApplicationSupport, "/Tarvo/QUIL", result);
            break;
        case kSpecialFolderSharedQuil:
            found = withSuffix(kSpecialFolderSharedUserData, "/Tarvo/QUIL", result);
            break;
        case kSpecialFolderPravikUtilities: {
            std::string base;
            found = findFolder(platform::Folders::kLocalDomain, platform::Folders::kUtilitiesFolderType, base);
            // Unlike the suffixed ids, the two results built on the utilities folder end with a
            // slash.
            if (found) result = base + "/Pravik/";
            break;
        }
        case kSpecialFolderLocalVexapp:
            found = withSuffix(kSpecialFolderLocalApplicationSupport, "/Tarvo/QUIL/Vexapp", result);
            break;
        case kSpecialFolderUserVexapp:
            found = withSuffix(kSpecialFolderUserApplicationSupport, "/Tarvo/QUIL/Vexapp", result);
            break;
        case kSpecialFolderPrvRefs:
            found = withSuffix(kSpecialFolderLocalApplicationSupport, "/Tarvo/Pravik/PRVRefs", result);
            break;
        case kSpecialFolderHstRefs:
            found = withSuffix(kSpecialFolderLocalApplicationSupport, "/Tarvo/HSTRefs", result);
            break;
        case kSpecialFolderHearthset:
            found = withSuffix(kSpecialFolderLocalApplicationSupport, "/Tarvo/Hearthset", result);
            break;
        case kSpecialFolderSkyloomUtilities: {
            std::string base;
            found = findFolder(platform::Folders::kLocalDomain, platform::Folders::kUtilitiesFolderType, base);
            if (found) result = base + "/Tarvo Skyloom/";
            break;
        }
        case kSpecialFolderUserLogs: {
            std::string home, error;
            // The home must be an absolute path; an empty or relative home gives no folder.
            if (!platform::Users::consoleUserHome(home) || home.empty() || home[0] != '/') break;
            removeTrailingSlashes(home);
            // A home made only of slashes becomes empty above. It is set back to "/", which then
            // adds no prefix, so the result is "/Library/Logs" rather than "//Library/Logs".
            if (home.empty()) home = "/";
            const std::string logs = (home == "/" ? "" : home) + "/Library/Logs";
            // Made for the console user: owned by them, mode 0700.
            if (!platform::Folders::createForConsoleUser(logs, &error)) {
                utilLibraryLog(nullptr, quil::LEVEL_ERROR, kComponent, "Failed to create %s: %s", logs.c_str(),
                               error.c_str());
                break;
            }
            result = logs;
            found = true;
            break;
        }
        default:
            // 1, 4 to 8, 11, 14 and anything outside 0..32 name no folder.
            break;
    }
    if (!found) return false;
    path = result;
    return true;
}

void FileUtils::getProgramLocation(std::string& path) {
    // `path` changes only when the location is found.
    std::string result;
    if (programLocation(result)) path = result;
}

void FileUtils::getConsoleUserTarvoFolder(std::string& path) {
    // The lookup's success is not returned; on failure `path` keeps whatever it held.
    getSpecialFolderPath(kSpecialFolderUserTarvo, path);
}

bool FileUtils::findFolder(short domain, OSType folderType, std::string& path) {
    std::string error;
    // Each failure is logged as a warning with the folder type in hex and the domain.
    if (!platform::Folders::find(domain, folderType, true, path, &error)) {
        utilLibraryLog(nullptr, quil::LEVEL_WARN, kComponent, "Failed to find folder type 0x%08x in domain %d: %s",
                       static_cast<unsigned>(folderType), domain, error.c_str());
        return false;
    }
    return true;
}

bool FileUtils::removeTrailingSlashes(std::string& path) {
    // Returns false only for empty input. A path made only of slashes ends up empty and still
    // returns true.
    if (path.empty()) return false;
    while (!path.empty() && path.back() == '/') path.pop_back();
    return true;
}

bool FileUtils::getParentFolder(std::string& path) {
    // dirname may change the buffer it is given, so it works on a NUL-terminated copy whose result
    // is copied into `path` at once. Examples: "/a/b" gives "/a", "a" gives ".", and "/" stays
    // "/".
    if (path.empty()) return false;
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    path = ::dirname(buffer.data());
    return true;
}

bool FileUtils::appendPathComponent(std::string& path, const std::string& component) {
    if (path.empty() || component.empty()) return false;
    // Leading slashes of the component are dropped and exactly one slash goes between the parts.
    // "/a" and "//b" give "/a/b"; a component made only of slashes leaves "/a/".
    const size_t start = component.find_first_not_of('/');
    const std::string rest = start == std::string::npos ? std::string() : component.substr(start);
    if (path.back() != '/') path += '/';
    path += rest;
    return true;
}

bool FileUtils::getLastPathComponent(const std::string& path, std::string& name) {
    // Returns true in every case. With no slash, `name` is left as it was; a trailing slash gives
    // an empty name.
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) name = path.substr(slash + 1);
    return true;
}

bool FileUtils::pathExists(const std::string& path) {
    return platform::FileManager::exists(path, nullptr);
}

bool FileUtils::pathExistsWithType(const std::string& path, bool& isFolder) {
    return platform::FileManager::exists(path, &isFolder);
}

std::string FileUtils::findExistingAncestor(const std::string& path) {
    // Climbs with getParentFolder until a path exists, and stops when the parent equals the child,
    // as for "/" or ".". Example: "/a/b/c" with only "/a" present gives "/a". An empty path comes
    // back empty.
    std::string current = path;
    for (;;) {
        if (current.empty() || pathExists(current)) return current;
        std::string parent = current;
        getParentFolder(parent);
        if (parent == current) return current;
        current = parent;
    }
}

bool FileUtils::createDirectory(const std::string& path, bool setPermissions, quil::Logger* logger) {
    // The same as createDirectoryWithPermissions, with the last two arguments in the other order.
    return createDirectoryWithPermissions(path, logger, setPermissions);
}

bool FileUtils::createDirectoryWithPermissions(const std::string& path, quil::Logger* logger, bool setPermissions) {
    platform::FileManager::FolderAttributes attributes;
    if (setPermissions) {
        // The new folder takes its owner and group from the nearest existing ancestor, unless that
        // ancestor is a symbolic link or its owner cannot be read.
        const std::string ancestor = findExistingAncestor(path);
        utilLibraryLog(logger, quil::LEVEL_INFO, kComponent,
                       " shouldSetPermission is true, parent folder found  =  %s ", ancestor.c_str());
        uid_t uid;
        gid_t gid;
        bool isLink = false;
        if (platform::FileManager::ownerOf(ancestor, uid, gid, isLink) && !isLink) {
            utilLibraryLog(logger, quil::LEVEL_INFO, kComponent, "shouldSetPermission is true,owner =%d,group =%d",
                           static_cast<int>(uid), static_cast<int>(gid));
            // Only root can give folders away; anyone else makes them their own.
            attributes.setOwner = platform::ProcessInfo::effectiveUserId() == 0;
            attributes.uid = uid;
            attributes.gid = gid;
        }
        // The mode is set whenever permissions are asked for, even when no owner was taken from
        // the ancestor.
        attributes.mode = 0775;
    }
    std::string error;
    // An empty path is refused here, after the ancestor lookup and logging above have already run.
    if (path.empty() || !platform::FileManager::createDirectory(path, attributes, &error)) {
        utilLibraryLog(logger, quil::LEVEL_ERROR, kComponent, "Failed to create directory at path ex %s ",
                       path.c_str());
        return false;
    }
    return true;
}

bool FileUtils::deleteDirectory(const std::string& path, std::string* /*errorText*/, bool recursive, bool flag,
                                quil::Logger* logger, bool logSuccess) {
    // This overload never fills the error text; it drops it and forwards the call.
    return deleteDirectory(path, recursive, flag, logger, logSuccess);
}

bool FileUtils::deleteDirectory(const std::string& path, bool recursive, bool /*flag*/, quil::Logger* logger,
                                bool logSuccess) {
    if (path.empty()) return false;
    if (!recursive) {
        std::vector<std::string> names;
        // A non-recursive delete refuses a folder that has entries. When the listing itself fails,
        // the removal is attempted anyway.
        if (platform::FileManager::contentsOfDirectory(path, names, nullptr) && !names.empty()) return false;
    }
    std::string error;
    if (!platform::FileManager::removeItem(path, &error)) {
        utilLibraryLog(logger, quil::LEVEL_WARN, kComponent, "Failed to remove file. Error: %s", error.c_str());
        return false;
    }
    if (logSuccess)
        utilLibraryLog(logger, quil::LEVEL_INFO, kComponent,
                       "Successfully deleted directory from path: %s. Recursive: %d", path.c_str(), recursive ? 1 : 0);
    return true;
}

bool FileUtils::findFilesWithExtension(const std::string& folder, const std::string& extension,
                                       std::vector<std::string>& paths, bool recursive) {
    // Example: "txt" and ".txt" both match names ending in ".txt"; an empty extension matches
    // names ending in ".".
    const std::string suffix = (!extension.empty() && extension[0] == '.') ? extension : "." + extension;
    platform::FileManager::enumerate(folder, [&](const std::string& relative, bool isFolder) {
        if (isFolder && !recursive) return false;  // neither matched nor entered
        // The name must be longer than the suffix, so an entry named only ".txt" is not listed.
        if (relative.size() > suffix.size() && endsWith(relative, suffix)) {
            std::string full = folder;
            if (appendPathComponent(full, relative)) paths.push_back(full);
        }
        return true;
    });
    // Returns true whether or not the folder could be enumerated.
    return true;
}

bool FileUtils::writeStringToFile(const std::string& path, const std::string& content) {
    if (path.empty()) return false;
    // Written through the atomic file helper with mode 0644.
    return platform::AtomicFile::write(path, content, 0644, nullptr);
}

bool FileUtils::readFileToString(const std::string& path, std::string& content) {
    if (!pathExists(path)) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is retried; any other read error closes the file and
            // fails.
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // Valid UTF-8, including an empty file, is returned as read. Anything else must convert from
    // UTF-16, so an odd-length file that is not UTF-8 fails and `content` is left as it was.
    if (isValidUtf8(bytes)) {
        content.swap(bytes);
        return true;
    }
    std::string text;
    if (!utf16ToUtf8(bytes, text)) return false;
    content.swap(text);
    return true;
}

bool FileUtils::removeFile(const std::string& path) {
    uid_t uid;
    gid_t gid;
    bool isLink;
    if (!platform::FileManager::ownerOf(path, uid, gid, isLink)) return true;  // nothing there
    return platform::FileManager::removeEntry(path, nullptr);
}

bool FileUtils::copyFile(const std::string& src, const std::string& dst, bool overwrite, int /*unused1*/,
                         int /*unused2*/, quil::Logger* logger) {
    bool isFolder = false;
    // The destination is removed first only when overwriting and the source exists as a file
    // rather than a folder.
    if (overwrite && pathExistsWithType(src, isFolder) && !isFolder) {
        if (!removeFile(dst)) {
            utilLibraryLog(logger, quil::LEVEL_ERROR, kComponent, "Unable to delete destination file '%s'.",
                           dst.c_str());
            return false;
        }
    }
    std::string parent = dst;
    // The destination's parent folder is created with default attributes before the copy; the
    // result of that call is not used.
    if (getParentFolder(parent)) createDirectoryWithPermissions(parent, nullptr, false);
    std::string error;
    if (!platform::FileManager::copyItem(src, dst, &error)) {
        utilLibraryLog(logger, quil::LEVEL_ERROR, kComponent, "Error Failed to copy src file '%s' to dst file '%s'.",
                       src.c_str(), dst.c_str());
        return false;
    }
    return true;
}
