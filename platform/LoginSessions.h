// LoginSessions: what the login manager knows about the local sessions: who
// is logged in at a seat's screen and keyboard. The system's implementation
// asks logind through libsystemd's sd-login; tests hand platform::Users a
// fake of their own.
//
// Thread safety: the system's implementation is safe for concurrent use; a
// fake must be too when the code under test has threads.
#ifndef JRX_PLATFORM_LOGINSESSIONS_H
#define JRX_PLATFORM_LOGINSESSIONS_H

#include <string>
#include <sys/types.h>

namespace platform {

class LoginSessions {
public:
    LoginSessions() = default;
    virtual ~LoginSessions();
    LoginSessions(const LoginSessions&) = delete;
    LoginSessions& operator=(const LoginSessions&) = delete;

    // The uid of the user whose session is the active one of `seat`. Only a
    // user's own session counts (not the login screen's). False when the
    // seat has no such session or the login manager cannot tell.
    virtual bool activeUser(const std::string& seat, uid_t& uid) const;

    // The login manager of this machine.
    static const LoginSessions& system();
};

}  // namespace platform

#endif
