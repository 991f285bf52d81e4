#include "download/VizLogger.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Users.h"
#include "util/LogTargetDefault.h"
#include "util/Logger.h"
#include "util/LoggingCore.h"

namespace {

// The engine logger owns its target.
class VizLoggerObject : public quil::Logger {
public:
    VizLoggerObject() : quil::Logger("VIZ"), target("VIZ") {}
    quil::LogTargetDefault target;
};

std::mutex creationMutex;
std::atomic<VizLoggerObject*> theLogger{nullptr};
bool created = false;

const char* const kFolders[] = {"Library", "Logs", "Skyloom", "SLD", "TarvoDownload"};
// Index of the first folder that is handed to the console user.
const int kFirstOwned = 2;

// Creates home/Library/Logs/Skyloom/SLD/TarvoDownload one component at a time
// through descriptors, never following a link (the home belongs to a user who
// could plant one), and hands the last three to the console user with mode
// 0755 (never writable by others: root writes the log in them). Returns the
// folder's path, or an empty text.
std::string prepareLogFolder() {
    std::string home;
    if (!platform::Users::consoleUserHome(home) || home.empty()) return std::string();
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    const bool haveUser = platform::Users::consoleUser(uid, name, gid);

    int dirfd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return std::string();
    std::string path = home;
    int i = 0;
    for (const char* part : kFolders) {
        // Library and Logs are the user's own folders: made for the user
        // (0700) when missing, left alone when present.
        const bool engineFolder = i >= kFirstOwned;
        bool made = mkdirat(dirfd, part, engineFolder ? 0755 : 0700) == 0;
        if (!made && errno != EEXIST) {
            close(dirfd);
            return std::string();
        }
        int next = openat(dirfd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dirfd);
        if (next < 0) return std::string();
        dirfd = next;
        path += "/";
        path += part;
        if (haveUser && (engineFolder || made)) {
            // Failures leave the folder as it is; logging still works for root.
            (void)fchown(dirfd, uid, gid);
            (void)fchmod(dirfd, engineFolder ? 0755 : 0700);
        }
        ++i;
    }
    close(dirfd);
    return path;
}

}  // namespace

quil::Logger* vizGetLogger() {
    VizLoggerObject* existing = theLogger.load(std::memory_order_acquire);
    if (existing) return existing;
    std::lock_guard<std::mutex> hold(creationMutex);
    existing = theLogger.load(std::memory_order_acquire);
    if (existing && created) return existing;
    auto* logger = new VizLoggerObject();
    const std::string folder = prepareLogFolder();
    if (!folder.empty()) logger->target.setLogFile("DLM.log", folder.c_str());
    logger->target.setLevel(quil::LEVEL_INFO);
    // Without a folder the target stays unregistered and the engine logs nothing.
    if (!folder.empty()) quil::LoggingCore::getInstance()->addTarget(&logger->target);
    created = true;
    theLogger.store(logger, std::memory_order_release);
    return logger;
}

void vizShutdownLogger() {
    std::lock_guard<std::mutex> hold(creationMutex);
    VizLoggerObject* logger = theLogger.load(std::memory_order_acquire);
    if (!created || !logger) return;
    quil::LoggingCore::getInstance()->removeTarget(&logger->target);
    created = false;
    theLogger.store(nullptr, std::memory_order_release);
    delete logger;
}
