// RegularFile: files that lie where another user may write (a bundle, a home
// folder), opened without following a link to somewhere else, without
// blocking on a FIFO and without reading a huge file into memory.
//
// The rule for a file that a process may use there: it is opened once,
// without following a link at its last component and without blocking, and
// it is used only when it is a regular file with one name that belongs to
// root, to this process's effective user or to the console user. A file
// that fails the rule is left as it is: not read, written, given a mode or
// removed. (A second name would let a user reach a file of someone else's
// through the folder; an owner outside the three would mean the file is not
// the user's or the system's to hand to this process.)
//
// Thread safety: no state; safe for concurrent use.
#ifndef JRX_PLATFORM_REGULARFILE_H
#define JRX_PLATFORM_REGULARFILE_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// The whole content of the file `name` in the folder open at `folder`
// (AT_FDCWD: `name` is a path of its own). False, with `content` untouched,
// when the last component is a link or anything but a regular file, when the
// file holds more than `maxBytes` bytes, or when it cannot be read; then
// *why (may be null) says which in plain words, and is left empty when
// nothing is there. (No owner check: for files that come with the program,
// such as its bundle's.)
bool readRegularFile(int folder, const std::string& name, size_t maxBytes, std::string& content,
                     std::string* why = nullptr);

// Whether the open file `fd` passes the rule above: a regular file with one
// name that belongs to root, this process's effective user or the console
// user. False with the reason in *why (plain words, may be null).
bool isUsableRegularFile(int fd, std::string* why);

// Opens `name` in the folder open at `folder` (AT_FDCWD: a path of its own)
// under the rule above. `flags` gives the access (O_RDONLY, O_WRONLY or
// O_RDWR) and may hold O_CREAT (with O_EXCL: only a new file), O_APPEND and
// O_TRUNC (applied only once the file has passed); `mode` is the mode of a
// file made. A link is never followed and a FIFO never waited on. Returns the
// descriptor (blocking, close-on-exec; the caller closes it), or -1 with
// errno set (ENOENT: nothing there; EEXIST: O_EXCL and something there;
// otherwise the file was refused or could not be opened) and the reason in
// *why (may be null).
int openRegularFile(int folder, const std::string& name, int flags, mode_t mode, std::string* why);

// openRegularFile, with `usable` in place of the rule above: it is given the
// descriptor, opened without following a link and without blocking, and
// decides whether it may be used (false with the reason in *why, which may
// be null; the refusal is then errno EPERM).
int openFileIf(int folder, const std::string& name, int flags, mode_t mode,
               const std::function<bool(int fd, std::string* why)>& usable, std::string* why);

// Removes the file `name` from the folder open at `folder` only when what is
// there passes the rule above (a link, another user's file or a second name
// of a file stays). True when it was removed or nothing was there; false
// with the reason in *why otherwise.
bool removeRegularFile(int folder, const std::string& name, std::string* why);

// readRegularFile, for a file that must also belong to `owner` and have one
// name only (no hard link elsewhere), as a file of a user's folders that a
// root process may read on that user's behalf. False, with `content`
// untouched and the reason in `why` (when given), otherwise.
bool readOwnedRegularFile(int folder, const std::string& name, uid_t owner, size_t maxBytes, std::string& content,
                          std::string* why = nullptr);

}  // namespace platform

#endif
