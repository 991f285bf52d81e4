// OwnedFile: small files and folders that the bootstrapper keeps in places
// other users can write (the console user's folders, /tmp), made so that a
// process running as root never follows a link planted there and never
// overwrites a file that belongs to someone else.
//
// Thread safety: every function is safe for concurrent use.
#ifndef JRX_CORE_SUPPORT_OWNEDFILE_H
#define JRX_CORE_SUPPORT_OWNEDFILE_H

#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/RegularFile.h"

class OwnedFile {
public:
    // Who is to own what is made: when `valid`, files and folders are given to
    // uid/gid (possible when running as root or as that user).
    struct Owner {
        bool valid = false;
        uid_t uid = 0;
        gid_t gid = 0;
    };

    // The console user as an Owner (invalid when none is known).
    static Owner consoleUser();

    // Makes the folder `path` (an absolute path) and its missing parents when
    // nothing is there, each mode 0755 and given to `owner`. An existing folder
    // is left as it is. False when the path (or a missing parent's place) names
    // something that is not a folder (a link included) or a folder cannot be
    // made.
    static bool ensureFolder(const std::string& path, const Owner& owner);

    // Reads at most `maxBytes` of the regular file at `path` (no link
    // followed). False when there is no such regular file or it cannot be read.
    static bool read(const std::string& path, std::string& content, size_t maxBytes);

    // Opens the regular file at the absolute `path` for reading under the
    // rule for files where another user may write (platform/RegularFile.h),
    // taking the files of `owners` (root's as they are when 0 is listed).
    // Returns the descriptor, which the caller reads from (never the path
    // again) and closes, or -1 with the reason in *why.
    static int openForReading(const std::string& path, const std::vector<uid_t>& owners, std::string* why);

    // The same with the caller's rule: which owners it takes, and what a file
    // of root's must hold in a folder another user can write.
    static int openUnderRule(const std::string& path, const platform::FileRule& rule, std::string* why);

    // Reads at most `maxBytes` of the file at `path`, opened as by
    // openUnderRule. False, with `content` untouched and the reason in *why,
    // when the file is refused or cannot be read.
    static bool readOwned(const std::string& path, const platform::FileRule& rule, std::string& content,
                          size_t maxBytes, std::string* why);

    // Writes `content` to `path` as this program's own regular file, under
    // the rule for files where another user may write: an existing file is
    // rewritten only when it is a regular file with one name that belongs to
    // this process's user or to `owner`, and one of root's in a folder
    // another user can write only when this process made it. The file gets
    // `mode` and is given to `owner`. False on any refusal or failure
    // (`errorText`, when given, says why).
    static bool write(const std::string& path, const std::string& content, mode_t mode, const Owner& owner,
                      std::string* errorText = nullptr);

    // Removes what is at `path`: a file or link itself, or a folder with
    // everything below it, never following a link (a link inside the tree is
    // removed, not what it points to). True when nothing is left there (also
    // when nothing was there); false, with errno set, otherwise.
    static bool removeTree(const std::string& path);
};

#endif
