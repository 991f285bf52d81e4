// FileUtils: static operations on paths, files and folders, and the
// resolver of the program's special folders by SpecialFolderId. Every part
// of the installer finds its folders (logs, the maker's shared folders, the
// program itself) and copies, reads, writes and removes files through it.
//
// Operations return true for success. Those that take a trailing
// quil::Logger log through it (component "FileUtils"); without one, or for
// operations without the parameter, messages go to the utility library's
// log hook.
//
// Removing and copying never follow a symbolic link inside the trees they
// work on, and links met on the way to a path are followed only in folders
// that no other user can write (platform::FileManager).
//
// Thread safety: no state; every operation is safe for concurrent use.
#ifndef JRX_UTIL_FILEUTILS_H
#define JRX_UTIL_FILEUTILS_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "util/SpecialFolderId.h"

namespace quil {
class Logger;
}

typedef platform::OSType OSType;

class FileUtils {
public:
    FileUtils() = delete;

    // ---- Special folders ----

    // Resolves a SpecialFolderId into `path` (table in SpecialFolderId.h).
    // False, `path` untouched, for an id that names no folder or when the
    // folder (or the base folder it is built on) cannot be found.
    static bool getSpecialFolderPath(int folderId, std::string& path);
    // The program's bundle, standardised, when the executable sits in one
    // (<bundle>/Contents/MacOS/<name>); otherwise the executable's own path.
    // `path` is untouched when neither can be found.
    static void getProgramLocation(std::string& path);
    // The console user's Application Support folder + "/Tarvo"
    // (kSpecialFolderUserTarvo); `path` untouched when it cannot be found.
    static void getConsoleUserTarvoFolder(std::string& path);
    // The folder of `folderType` in `domain` (platform::Folders), created
    // when missing. False when it cannot be found or made.
    static bool findFolder(short domain, OSType folderType, std::string& path);

    // ---- Path text ----

    // Removes every trailing "/" (a path of slashes only becomes empty).
    // False for an empty path.
    static bool removeTrailingSlashes(std::string& path);
    // Replaces the path by its dirname ("a/b" -> "a", "b" -> ".", "/" -> "/").
    // False for an empty path.
    static bool getParentFolder(std::string& path);
    // Appends `component` without its leading slashes, with one "/" between.
    // False, path untouched, when either is empty.
    static bool appendPathComponent(std::string& path, const std::string& component);
    // The text after the last "/" (empty when the path ends in "/"); a path
    // without "/" leaves `name` unchanged. Always true.
    static bool getLastPathComponent(const std::string& path, std::string& name);

    // ---- Existence ----

    // Something exists at `path` (links followed).
    static bool pathExists(const std::string& path);
    // As pathExists; isFolder is true only when it exists and is a folder.
    static bool pathExistsWithType(const std::string& path, bool& isFolder);
    // `path` when something exists there, else its nearest existing ancestor.
    static std::string findExistingAncestor(const std::string& path);

    // ---- Folders ----

    // Same as createDirectoryWithPermissions(path, logger, setPermissions).
    static bool createDirectory(const std::string& path, bool setPermissions = false, quil::Logger* logger = nullptr);
    // Creates the folder with every missing folder above it. With
    // setPermissions, each folder created gets mode 0775 and the owner and
    // group of the nearest existing ancestor (unless that is a link). An
    // existing folder counts as success.
    static bool createDirectoryWithPermissions(const std::string& path, quil::Logger* logger = nullptr,
                                               bool setPermissions = false);
    // Removes a folder: with `recursive` the whole tree (links removed, never
    // followed), without it only an empty folder. `errorText` and `flag` have
    // no effect. With logSuccess a removal is logged.
    static bool deleteDirectory(const std::string& path, std::string* errorText, bool recursive, bool flag = false,
                                quil::Logger* logger = nullptr, bool logSuccess = false);
    static bool deleteDirectory(const std::string& path, bool recursive, bool flag = false,
                                quil::Logger* logger = nullptr, bool logSuccess = false);
    // Appends to `paths` the full paths of the entries below `folder` whose
    // relative path is longer than the extension (with its leading ".") and
    // ends with it. Without `recursive` only the folder's own files are
    // looked at. Always true (a missing folder yields nothing).
    static bool findFilesWithExtension(const std::string& folder, const std::string& extension,
                                       std::vector<std::string>& paths, bool recursive);

    // ---- Files ----

    // Replaces the file with `content` atomically (temporary file, rename).
    // False for an empty path or a failed write.
    static bool writeStringToFile(const std::string& path, const std::string& content);
    // Reads a UTF-8 text file (or a UTF-16 one, converted to UTF-8) into
    // `content`. False when nothing is there or it cannot be read as text.
    static bool readFileToString(const std::string& path, std::string& content);
    // True when nothing exists at `path` or it was removed (a link is
    // removed, not followed; a folder only when empty).
    static bool removeFile(const std::string& path);
    // Copies the file, link or folder tree `src` to `dst`; with `overwrite`
    // an existing destination file is removed first. Creates the folder that
    // will hold `dst`. The two integers have no effect.
    static bool copyFile(const std::string& src, const std::string& dst, bool overwrite = false, int unused1 = 0,
                         int unused2 = 0, quil::Logger* logger = nullptr);

    // ---- Disk images and bundle versions ----
    // (declared here, built in their own files)

    // Reads the CFBundleVersion of the information property list embedded in
    // the library at `path` (a thin 32-bit Mach-O file, a universal file
    // whose first slice is 64-bit, or an ELF file with an ".info_plist"
    // section) and parses it into `version` (parts the text lacks keep the
    // caller's values). False when the file cannot be read or has no version;
    // a damaged or hostile file is refused, never read out of bounds.
    static bool GetDynamicLibraryVersion(const std::string& path, int version[4], quil::Logger* logger = nullptr);
    // The same for a universal file (called by GetDynamicLibraryVersion).
    static bool GetUniversalDynamicLibraryVersion(const std::string& path, int version[4],
                                                  quil::Logger* logger = nullptr);

    // Attaches the disk image read-only at `mountPoint`. True when a mount
    // point was obtained: `mountedAt` is then `mountPoint` and `mountedHere`
    // true, or, when the same image is already attached elsewhere, that
    // mount point with `mountedHere` false. False with `mountedAt` empty
    // otherwise. The integer has no effect. `maxBytes`, when not negative,
    // caps the bytes the attach may write below the settings' cap; why an
    // attach failed is logged.
    static bool mountDiskImage(const std::string& imagePath, const std::string& mountPoint, std::string& mountedAt,
                               int unused, bool& mountedHere, quil::Logger* logger = nullptr, int64_t maxBytes = -1);
    // Detaches the image attached at `mountPoint`; false when that fails.
    static bool unmountDiskImage(const std::string& mountPoint, quil::Logger* logger = nullptr);
};

#endif
