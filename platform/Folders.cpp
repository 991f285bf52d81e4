/*
 * Maps a domain and folder type to a path below the local root or the console user's home, and
 * creates it through FileManager::createDirectory when asked. Local folders are created with mode
 * 0755 and the process's own owner. User folders get 0700 and are handed to the console user when
 * running as root. find checks that each base is absolute before joining.
 */
#include "platform/Folders.h"

#include <unistd.h>

#include "platform/FileManager.h"
#include "platform/Settings.h"
#include "platform/Users.h"

namespace platform {

namespace {

// Returns nullptr for types the local domain lacks, such as Documents, and find reports that as an
// error.
const char* localSubpath(OSType type) {
    switch (type) {
        case Folders::kApplicationsFolderType:
            return "Applications";
        case Folders::kUtilitiesFolderType:
            return "Applications/Utilities";
        case Folders::kApplicationSupportFolderType:
            return "Library/Application Support";
        case Folders::kPreferencesFolderType:
            return "Library/Preferences";
        case Folders::kSharedUserDataFolderType:
            return "Users/Shared";
        default:
            return nullptr;
    }
}

// The user domain has no Utilities or shared user data folder, so those types give nullptr.
const char* userSubpath(OSType type) {
    switch (type) {
        case Folders::kApplicationsFolderType:
            return "Applications";
        case Folders::kDocumentsFolderType:
            return "Documents";
        case Folders::kApplicationSupportFolderType:
            return "Library/Application Support";
        case Folders::kPreferencesFolderType:
            return "Library/Preferences";
        default:
            return nullptr;
    }
}

std::string join(const std::string& base, const char* sub) {
    // Avoids a double slash at the root: "/" with "Applications" gives "/Applications", and
    // "/srv/x" gives "/srv/x/Applications".
    return base == "/" ? "/" + std::string(sub) : base + "/" + sub;
}

bool consoleUserAttributes(FileManager::FolderAttributes& attributes) {
    attributes.mode = 0700;
    // Without root the process cannot give folders away, and the folders it creates are its own
    // already.
    if (::geteuid() != 0) return true;  // folders are ours already
    uid_t uid;
    gid_t gid;
    std::string name;
    // If the console user cannot be found this fails, so root never creates user folders owned by
    // itself.
    if (!Users::consoleUser(uid, name, gid)) return false;
    attributes.setOwner = true;
    attributes.uid = uid;
    attributes.gid = gid;
    return true;
}

}  // namespace

std::string Folders::localRoot() {
    std::string root = Settings::instance().getString("folders.root", "/");
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Trailing slashes are stripped, so "/srv//" becomes "/srv", while "/" and an empty setting
    // both give "/".
    return root.empty() ? "/" : root;
}

bool Folders::createForConsoleUser(const std::string& path, std::string* error) {
    FileManager::FolderAttributes attributes;
    if (!consoleUserAttributes(attributes)) {
        if (error != nullptr) *error = "the console user is unknown";
        return false;
    }
    return FileManager::createDirectory(path, attributes, error);
}

bool Folders::find(short domain, OSType type, bool create, std::string& path, std::string* error) {
    std::string result;
    if (domain == kLocalDomain) {
        const char* sub = localSubpath(type);
        if (sub == nullptr) {
            if (error != nullptr) *error = "no such folder in the local domain";
            return false;
        }
        const std::string root = localRoot();
        // A relative root would resolve against the working folder, so it is refused.
        if (root.empty() || root[0] != '/') {
            if (error != nullptr) *error = "the local root is not an absolute path";
            return false;
        }
        result = join(root, sub);
        if (create) {
            FileManager::FolderAttributes attributes;
            attributes.mode = 0755;
            if (!FileManager::createDirectory(result, attributes, error)) return false;
        }
    } else if (domain == kUserDomain) {
        const char* sub = userSubpath(type);
        if (sub == nullptr) {
            if (error != nullptr) *error = "no such folder in the user domain";
            return false;
        }
        std::string home;
        // The home must be absolute for the same reason as the local root.
        if (!Users::consoleUserHome(home) || home.empty() || home[0] != '/') {
            if (error != nullptr) *error = "the console user's home folder is unknown";
            return false;
        }
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        result = join(home, sub);
        if (create && !createForConsoleUser(result, error)) return false;
    } else {
        if (error != nullptr) *error = "unknown domain";
        return false;
    }
    // path is assigned only here, so every failure leaves it as the caller had it.
    path = result;
    return true;
}

}  // namespace platform
