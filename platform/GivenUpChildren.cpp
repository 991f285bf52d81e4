#include "platform/GivenUpChildren.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace platform {

namespace {

std::mutex& keptLock() {
    static std::mutex lock;
    return lock;
}

// Each pid stays this process's until it is reaped here: nothing else in
// the program reaps a child it did not start.
std::vector<pid_t>& kept() {
    static std::vector<pid_t> pids;
    return pids;
}

}  // namespace

void GivenUpChildren::giveUp(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == 0) {
        std::lock_guard<std::mutex> hold(keptLock());
        kept().push_back(child);
    }
}

void GivenUpChildren::reap() {
    std::lock_guard<std::mutex> hold(keptLock());
    std::vector<pid_t>& pids = kept();
    for (auto it = pids.begin(); it != pids.end();) {
        int status = 0;
        const pid_t reaped = ::waitpid(*it, &status, WNOHANG);
        if (reaped == *it || (reaped < 0 && errno == ECHILD))
            it = pids.erase(it);
        else
            ++it;
    }
}

}  // namespace platform
