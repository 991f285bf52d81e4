// Folders: the platform's special folders, found by domain and folder type
// as the installer asks for them. On Linux they form a macOS-style tree:
//
//   local domain (all users), under the settings' root ("folders.root",
//   default "/"):
//     Applications             <root>/Applications
//     Utilities                <root>/Applications/Utilities
//     Application Support      <root>/Library/Application Support
//     Preferences              <root>/Library/Preferences
//     shared user data         <root>/Users/Shared
//   user domain, under the console user's home (platform::Users):
//     Applications             <home>/Applications
//     Documents                <home>/Documents
//     Application Support      <home>/Library/Application Support
//     Preferences              <home>/Library/Preferences
//
// Folders created on request get mode 0755 in the local domain and 0700 in
// the user domain; when root creates user-domain folders they are given to
// the console user (fchown; the process never changes its own user). Links
// planted in folders other users can write are never followed
// (platform::FileManager).
//
// Thread safety: all functions are safe for concurrent use.
#ifndef JRX_PLATFORM_FOLDERS_H
#define JRX_PLATFORM_FOLDERS_H

#include <cstdint>
#include <string>

namespace platform {

typedef uint32_t OSType;

constexpr OSType fourCharCode(const char (&code)[5]) {
    return (static_cast<OSType>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<OSType>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<OSType>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<OSType>(static_cast<unsigned char>(code[3]));
}

class Folders {
public:
    // Domains.
    static constexpr short kLocalDomain = -32765;
    static constexpr short kUserDomain = -32763;

    // Folder types.
    static constexpr OSType kApplicationsFolderType = fourCharCode("apps");
    static constexpr OSType kApplicationSupportFolderType = fourCharCode("asup");
    static constexpr OSType kDocumentsFolderType = fourCharCode("docs");
    static constexpr OSType kSharedUserDataFolderType = fourCharCode("sdat");
    static constexpr OSType kUtilitiesFolderType = fourCharCode("utiD");
    static constexpr OSType kPreferencesFolderType = fourCharCode("pref");

    // The folder of `type` in `domain`, created (with missing folders above
    // it) when `create` is set and it does not exist. False, `path`
    // untouched, for an unknown domain or type, when the domain's base (root
    // or home) is unknown, or when creation fails; `error` then says why.
    static bool find(short domain, OSType type, bool create, std::string& path, std::string* error = nullptr);

    // Creates `path` below the console user's home for that user (owner
    // changed when root, mode 0700 for new folders). False when it cannot.
    static bool createForConsoleUser(const std::string& path, std::string* error = nullptr);

    // The root of the local domain ("folders.root", default "/"), without a
    // trailing slash except for "/" itself.
    static std::string localRoot();
};

}  // namespace platform

#endif
