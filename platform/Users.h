// Users: who the console user is and where their home folder lies.
//
// The console user is the user whose session the login manager reports as
// the active one of seat0 (LoginSessions); where there is none (servers,
// CI), the user that the settings name ("users.console_user"); else the real
// user of this process. Never the owner of a file that any user can create.
// User records come from getpwuid_r/getpwnam_r, never from the environment.
//
// Thread safety: all functions are safe for concurrent use.
#ifndef JRX_PLATFORM_USERS_H
#define JRX_PLATFORM_USERS_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

class LoginSessions;

class Users {
public:
    // The console user's uid, name and primary gid. False when no user record
    // can be found (then the outputs are untouched).
    static bool consoleUser(uid_t& uid, std::string& name, gid_t& gid);
    static bool consoleUser(uid_t& uid, std::string& name);

    // The console user's home folder: the "users.home" setting when given,
    // else the home folder of the user database. False when none is known.
    static bool consoleUserHome(std::string& home);

    // The home folder and name of the user `uid` from the user database.
    static bool homeFolderOf(uid_t uid, std::string& home);
    static bool nameOf(uid_t uid, std::string& name);
    // The uid and primary gid of the user called `name`.
    static bool uidOf(const std::string& name, uid_t& uid, gid_t& gid);

    // The groups the user database lists for the user `name`, whose primary
    // group is `gid`: that group included, so never empty.
    static std::vector<gid_t> groupsOf(const std::string& name, gid_t gid);

    // The login manager asked for the active session (tests hand in a fake,
    // which must outlive its use); null restores the system's.
    static void useLoginSessions(const LoginSessions* sessions);

    // True when the effective user is root.
    static bool isElevated();
};

}  // namespace platform

#endif
