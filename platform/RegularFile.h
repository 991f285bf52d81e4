// RegularFile: files that lie where another user may write (a bundle, a home
// folder, /tmp), opened without following a link to somewhere else, without
// blocking on a FIFO and without reading a huge file into memory.
//
// The rule for a file that a process uses there, in one place for every
// caller (the log files, the preference store and its journals, the
// workflow identifiers, the files the bootstrapper writes for others):
//
// - Its folder is reached one component at a time; a link on the way is
//   followed only where it lies in a folder that nobody but root or this
//   process's user can change.
// - The file is opened once, without following a link at its last component
//   and without blocking, and judged by what was opened: it must be a regular
//   file with one name (a second name would let a user reach someone else's
//   file through the folder) that belongs to one of the owners the caller
//   takes for that use (FileRule::owners).
// - A file of root's in a folder that a user other than root can write may be
//   one that user renamed there from a folder they can write. Unless this
//   process made it, it is used only when its content has the form of what
//   belongs at that path (FileRule::rootForm, asked on the descriptor). A
//   caller never widens the mode of such a file or hands it to another owner.
//
// A file that fails the rule is left as it is: not read, written, given a
// mode or an owner, or removed.
//
// Thread safety: safe for concurrent use (the files this process made are
// kept in one guarded list).
#ifndef JRX_PLATFORM_REGULARFILE_H
#define JRX_PLATFORM_REGULARFILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// What a caller takes, for one use, at a path where another user may write.
struct FileRule {
    // The owners whose files are used; root's only when 0 is listed.
    std::vector<uid_t> owners;
    // For a file of root's that this process did not make, lying in a folder
    // a user other than root can write: whether the file, open for reading
    // at `fd` (read it with pread: the offset stays at 0), holds what belongs
    // at the path. Null: no such file is used.
    std::function<bool(int fd, const struct stat& st)> rootForm;
};

// The owners of the program's own files in the console user's folders: root,
// this process's user and the console user (when one is known).
std::vector<uid_t> rootUserAndConsoleUser();

// Whether the first bytes of the open file `fd` (read with pread) are
// `prefix`; an empty file counts when `emptyToo`.
bool fileBeginsWith(int fd, const std::string& prefix, bool emptyToo);

// Opens the folder `path` (absolute, or relative to the working folder) by
// the rule's walk. With `make`, missing folders are made with `mode` and
// make(fd, pathSoFar) is called on each one made (to give it an owner).
// Returns a close-on-exec descriptor the caller closes, or -1 with errno set
// (ELOOP: a link the rule does not follow) and the reason in *why (may be
// null).
int openFolderUnderRule(const std::string& path, std::string* why,
                        const std::function<void(int fd, const std::string& pathSoFar)>* make = nullptr,
                        mode_t mode = 0755);

// Opens `path` under the rule with `rule`. `flags` gives the access (O_RDONLY,
// O_WRONLY or O_RDWR) and may hold O_CREAT (with O_EXCL: only a new file),
// O_APPEND and O_TRUNC (applied only once the file has passed); `mode` is the
// mode of a file made. Returns the descriptor (blocking, close-on-exec; the
// caller closes it), or -1 with errno set (ENOENT: nothing there; EEXIST:
// O_EXCL and something there; EPERM: refused by the rule; otherwise it could
// not be opened) and the reason in *why (may be null). *made (may be null)
// tells whether this call made the file.
int openUnderRule(const std::string& path, int flags, mode_t mode, const FileRule& rule, std::string* why,
                  bool* made = nullptr);

// The same for `path` relative to the folder open at `folder` (AT_FDCWD: the
// working folder; an absolute path ignores it).
int openUnderRuleAt(int folder, const std::string& path, int flags, mode_t mode, const FileRule& rule, std::string* why,
                    bool* made = nullptr);

// Removes the file at `path` only when it passes the rule with `rule` (a
// link, a file of an owner not taken, a second name of a file or a renamed
// root file stays). True when it was removed or nothing was there; false
// with the reason in *why otherwise.
bool removeUnderRule(const std::string& path, const FileRule& rule, std::string* why);

// The whole content of the file `name` in the folder open at `folder`
// (AT_FDCWD: `name` is a path of its own). False, with `content` untouched,
// when the last component is a link or anything but a regular file, when the
// file holds more than `maxBytes` bytes, or when it cannot be read; then
// *why (may be null) says which in plain words, and is left empty when
// nothing is there. (No owner check: for files that come with the program,
// such as its bundle's.)
bool readRegularFile(int folder, const std::string& name, size_t maxBytes, std::string& content,
                     std::string* why = nullptr);

}  // namespace platform

#endif
