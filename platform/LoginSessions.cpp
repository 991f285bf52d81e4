#include "platform/LoginSessions.h"

#include <cstdlib>
#include <cstring>
#include <systemd/sd-login.h>

namespace platform {

LoginSessions::~LoginSessions() = default;

bool LoginSessions::activeUser(const std::string& seat, uid_t& uid) const {
    char* session = nullptr;
    uid_t active = 0;
    if (sd_seat_get_active(seat.c_str(), &session, &active) < 0 || !session) {
        std::free(session);
        return false;
    }
    // The greeter and the lock screen run sessions of their own accounts;
    // nobody is logged in while they have the seat.
    char* sessionClass = nullptr;
    const bool userSession =
        sd_session_get_class(session, &sessionClass) >= 0 && sessionClass && std::strcmp(sessionClass, "user") == 0;
    std::free(sessionClass);
    std::free(session);
    if (!userSession) return false;
    uid = active;
    return true;
}

const LoginSessions& LoginSessions::system() {
    static const LoginSessions* instance = new LoginSessions();
    return *instance;
}

}  // namespace platform
