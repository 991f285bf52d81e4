// FileManager: the platform's file manager (create folder trees, remove and
// copy items, list and walk folders), written so that a process running as
// root never follows a symbolic link that another user could have planted:
//
// - Paths are walked one component at a time from an open folder. A link
//   met on the way is followed only when it sits in a folder that nobody but
//   root or the caller can write; a link in any other folder (a user's home,
//   /tmp) stops the operation with ELOOP.
// - Removal and copying never follow links inside the trees they work on; a
//   link is removed or copied as a link.
// - Files and folders are created with O_EXCL / mkdirat and their owners and
//   modes set through the descriptor just opened (fchown, fchmod).
//
// Errors travel as bool results with the system's reason in an optional
// text.
//
// Thread safety: every operation is safe for concurrent use; operations on
// the same paths at once see each other's effects in some order.
#ifndef JRX_PLATFORM_FILEMANAGER_H
#define JRX_PLATFORM_FILEMANAGER_H

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

class FileManager {
public:
    // What every folder created by createDirectory receives.
    struct FolderAttributes {
        mode_t mode = 0755;     // exact mode (set with fchmod, not masked by umask)
        bool setOwner = false;  // change owner and group to the ids below
        uid_t uid = 0;
        gid_t gid = 0;
    };

    // Creates `path` and every missing folder above it, each with `attributes`.
    // An existing folder counts as success (its attributes are left alone).
    // False when something that is not a folder is in the way, or creation
    // fails.
    static bool createDirectory(const std::string& path, const FolderAttributes& attributes, std::string* error);

    // Removes the file, link or whole folder tree at `path`. Links are
    // removed, never followed. False when nothing is there or removal fails
    // (a tree may then be partly removed).
    static bool removeItem(const std::string& path, std::string* error);

    // Removes the file or link at `path`, or the folder when it is empty
    // (a link is removed, never followed). False when nothing is there or it
    // cannot be removed.
    static bool removeEntry(const std::string& path, std::string* error);

    // Copies the file, link or folder tree at `source` to `destination`, which
    // must not exist (a link planted there is not followed: the copy fails).
    // Files keep their permission bits without set-id bits (and, when root
    // copies, without group and other write); links are copied as links. On
    // failure nothing of the copy is left behind.
    static bool copyItem(const std::string& source, const std::string& destination, std::string* error);

    // The names of a folder's entries, sorted, without "." and "..".
    static bool contentsOfDirectory(const std::string& path, std::vector<std::string>& names, std::string* error);

    // Walks the tree below `folder` depth first, entries of each folder in
    // sorted order, calling visit(relative path, is a folder) for each entry.
    // Links are reported as non-folders and never followed. When visit
    // returns false for a folder, its contents are skipped. A folder that
    // cannot be opened yields no entries.
    static void enumerate(const std::string& folder, const std::function<bool(const std::string&, bool)>& visit);

    // True when something exists at `path` (links followed, as a user sees
    // it); isFolder tells whether it is a folder.
    static bool exists(const std::string& path, bool* isFolder);

    // Status of the item itself (a link is not followed). False when nothing
    // is there.
    static bool ownerOf(const std::string& path, uid_t& uid, gid_t& gid, bool& isLink);
};

}  // namespace platform

#endif
