// DisplayAccess: the X display of the user's session and the cookie that
// lets a client in, handed from the installer's unprivileged copy to its
// elevated copy, whose elevation command clears the environment.
//
// The unprivileged copy asks current() for what it would connect to itself
// (as the X library finds it: the display named by DISPLAY, the cookie in
// the file named by XAUTHORITY or else in the user's ~/.Xauthority) and
// passes both on. The elevated copy trusts neither: the name must be that of
// a local display (":N" or ":N.S"), and the authority file is read with the
// rights of the user the elevated copy serves, and only theirs (a child
// process that has taken on that user's ids and groups opens it): the copy
// reaches exactly the files that user can reach, folder links on the way
// included, and takes the file only when it is a regular file of that
// user's own with one name, not a link itself. Of its entries only the
// cookie for that display is taken.
//
// Thread safety: safe for concurrent use. readCookie forks a child, which
// makes only system calls, so other threads may be running.
#ifndef JRX_PLATFORM_DISPLAYACCESS_H
#define JRX_PLATFORM_DISPLAYACCESS_H

#include <sys/types.h>

#include <string>

namespace platform {

class DisplayAccess {
public:
    // The only kind of cookie taken from an authority file.
    static const char kCookieName[];  // "MIT-MAGIC-COOKIE-1"
    // An authority file larger than this is refused.
    static const size_t kMaxAuthorityBytes = 64 * 1024;

    // The display this process would show windows on and the file that
    // holds its cookie. False when no display is set.
    static bool current(std::string& display, std::string& authorityFile);

    // Whether `name` names a local display, ":N" or ":N.S" (decimal, at most
    // five digits each); `number` receives N.
    static bool isLocalDisplay(const std::string& name, std::string* number = nullptr);

    // The cookie for display `number` on the host named `host` among the
    // entries of an authority file's content: the first entry of kCookieName
    // for this host by name (or for any host) whose display number is
    // `number` (or any). False when there is none; a malformed entry ends the
    // search.
    static bool findCookie(const std::string& content, const std::string& host, const std::string& number,
                           std::string& cookie);

    // Reads the cookie for the local display `display` from `authorityFile`
    // (an absolute path) with the rights of the user `user` (see above; a
    // process that is not root can read only as its own effective user).
    // False, with the reason in `why`, when the name, the file or its
    // entries are refused. A file that the user cannot open, or that is not
    // a regular file of the user's own with one name, gets one reason
    // whatever the cause, so nothing is told of folders the user cannot
    // read. Waits at most 10 s for the file: a reading child still busy
    // then (in an open its file system does not answer, say) is killed and
    // not waited for; a later call reaps it once it has ended.
    static bool readCookie(const std::string& display, const std::string& authorityFile, uid_t user,
                           std::string& cookie, std::string* why);
};

}  // namespace platform

#endif
