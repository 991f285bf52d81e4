/*
 * Answers who the console user is and looks up records in the user database. lookupUid and
 * lookupName wrap getpwuid_r and getpwnam_r into a PasswdRecord. findConsoleUser tries the login
 * manager's active seat0 user, then the "users.console_user" setting, then the real uid, and takes
 * each candidate only if its record is found. The LoginSessions in use can be swapped through an
 * atomic pointer that sessions() reads on every call.
 */
#include "platform/Users.h"

#include "platform/Settings.h"

#include <atomic>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "platform/LoginSessions.h"

namespace platform {

namespace {

struct PasswdRecord {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};

bool lookupUid(uid_t uid, PasswdRecord& out) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // Uses the system's suggested size, or 16384 when sysconf gives none. On ERANGE the buffer
    // doubles until it reaches 1 MiB (1u << 20); an ERANGE at that size is returned as a failure.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    for (;;) {
        struct passwd pw;
        struct passwd* result = nullptr;
        int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &result);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // A zero rc with a null result means there is no such user.
        if (rc != 0 || result == nullptr) return false;
        out.uid = pw.pw_uid;
        out.gid = pw.pw_gid;
        // Null name or home fields become empty strings; the home lookups below treat an empty
        // home as not found.
        out.name = pw.pw_name ? pw.pw_name : "";
        out.home = pw.pw_dir ? pw.pw_dir : "";
        return true;
    }
}

bool lookupName(const std::string& name, PasswdRecord& out) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    for (;;) {
        struct passwd pw;
        struct passwd* result = nullptr;
        int rc = getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &result);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || result == nullptr) return false;
        out.uid = pw.pw_uid;
        out.gid = pw.pw_gid;
        out.name = pw.pw_name ? pw.pw_name : "";
        out.home = pw.pw_dir ? pw.pw_dir : "";
        return true;
    }
}

// Null selects the system's LoginSessions; a pointer given to useLoginSessions must outlive its
// use.
std::atomic<const LoginSessions*> loginSessions{nullptr};

const LoginSessions& sessions() {
    const LoginSessions* given = loginSessions.load();
    return given ? *given : LoginSessions::system();
}

bool findConsoleUser(PasswdRecord& rec) {
    // Only the login manager says who sits at the machine: a file that any
    // user can create (a display socket in /tmp) says nothing.
    uid_t uid;
    // A seat user whose uid has no record falls through to the next source rather than failing.
    if (sessions().activeUser("seat0", uid) && lookupUid(uid, rec)) return true;
    std::string named = Settings::instance().getString("users.console_user", "");
    if (!named.empty() && lookupName(named, rec)) return true;
    // The last resort is the real user id, so the lookup fails only if even that uid has no
    // record.
    return lookupUid(getuid(), rec);
}

}  // namespace

bool Users::consoleUser(uid_t& uid, std::string& name, gid_t& gid) {
    PasswdRecord rec;
    if (!findConsoleUser(rec)) return false;
    uid = rec.uid;
    name = rec.name;
    gid = rec.gid;
    return true;
}

bool Users::consoleUser(uid_t& uid, std::string& name) {
    gid_t gid;
    return consoleUser(uid, name, gid);
}

bool Users::consoleUserHome(std::string& home) {
    // A non-empty setting replaces the database lookup entirely; the folder is not checked.
    std::string configured = Settings::instance().getString("users.home", "");
    if (!configured.empty()) {
        home = configured;
        return true;
    }
    PasswdRecord rec;
    if (!findConsoleUser(rec) || rec.home.empty()) return false;
    home = rec.home;
    return true;
}

bool Users::homeFolderOf(uid_t uid, std::string& home) {
    PasswdRecord rec;
    if (!lookupUid(uid, rec) || rec.home.empty()) return false;
    home = rec.home;
    return true;
}

bool Users::nameOf(uid_t uid, std::string& name) {
    PasswdRecord rec;
    if (!lookupUid(uid, rec)) return false;
    name = rec.name;
    return true;
}

bool Users::uidOf(const std::string& name, uid_t& uid, gid_t& gid) {
    PasswdRecord rec;
    if (name.empty() || !lookupName(name, rec)) return false;
    uid = rec.uid;
    gid = rec.gid;
    return true;
}

std::vector<gid_t> Users::groupsOf(const std::string& name, gid_t gid) {
    std::vector<gid_t> groups;
    // Starts with room for 32 groups. When getgrouplist returns -1, n gives the size it needs,
    // used if larger, otherwise the size doubles. After 8 failed attempts the list is empty.
    int count = 32;
    for (int attempt = 0; attempt < 8; ++attempt) {
        groups.resize(static_cast<size_t>(count));
        int n = count;
        if (::getgrouplist(name.c_str(), gid, groups.data(), &n) >= 0) {
            groups.resize(static_cast<size_t>(n));
            break;
        }
        groups.clear();
        count = n > count ? n : count * 2;
    }
    // Ensures a non-empty result: when every attempt failed, only the primary gid is returned.
    if (groups.empty()) groups.push_back(gid);
    return groups;
}

void Users::useLoginSessions(const LoginSessions* given) {
    loginSessions.store(given);
}

bool Users::isElevated() {
    return geteuid() == 0;
}

}  // namespace platform
