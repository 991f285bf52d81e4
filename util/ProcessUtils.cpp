/*
 * Starts a program after checking that its file exists, logging the path and each argument at
 * debug level. With activate, it starts the program in the background and brings it to the front
 * without waiting. Otherwise it either runs the program to completion and reports its exit status,
 * or starts it and returns at once. Every start is made as the console user, and a failed start is
 * logged at warn level with the launcher's error text.
 */
#include "util/ProcessUtils.h"

#include "platform/FileManager.h"
#include "platform/Launcher.h"
#include "util/LibraryLog.h"
#include "util/Logger.h"

namespace {
const char kComponent[] = "ProcessUtils";
}

bool ProcessUtils::launchProcess(const std::string& path, const std::vector<std::string>& args, int /*unused1*/,
                                 bool waitForExit, int* exitStatus, bool activate, int /*unused2*/,
                                 quil::Logger* logger) {
    // An empty or missing path fails before anything is logged.
    if (path.empty() || !platform::FileManager::exists(path, nullptr)) return false;
    utilLibraryLog(logger, quil::LEVEL_DEBUG, kComponent, "Launch Process at path %s", path.c_str());
    for (size_t i = 0; i < args.size(); ++i)
        utilLibraryLog(logger, quil::LEVEL_DEBUG, kComponent, "Launch Process With Arg %d : %s", static_cast<int>(i),
                       args[i].c_str());

    // Programs started here are desktop programs: a root process starts them
    // as the console user.
    const bool asConsoleUser = true;
    std::string error;
    if (activate) {
        // Opened as an application: started in the background and brought to
        // the front; the call does not wait for it.
        pid_t pid = 0;
        if (!platform::Launcher::start(path, args, asConsoleUser, &pid, &error)) {
            utilLibraryLog(logger, quil::LEVEL_WARN, kComponent, "Launch Process failed (%s), For file %s",
                           error.c_str(), path.c_str());
            return false;
        }
        // A failed bring-to-front is not logged and still returns true.
        if (platform::Launcher::bringToFront(pid))
            utilLibraryLog(logger, quil::LEVEL_INFO, kComponent, "Bring to front process .... %d",
                           static_cast<int>(pid));
        return true;
    }

    utilLibraryLog(logger, quil::LEVEL_INFO, kComponent, "Launch Process With Task ");
    bool started;
    if (waitForExit) {
        int status = 0;
        started = platform::Launcher::run(path, args, asConsoleUser, &status, &error);
        // exitStatus is written only when the run started and a pointer was given; otherwise it
        // keeps its old value.
        if (started && exitStatus != nullptr) *exitStatus = status;
    } else {
        pid_t pid = 0;
        started = platform::Launcher::start(path, args, asConsoleUser, &pid, &error);
    }
    if (!started)
        utilLibraryLog(logger, quil::LEVEL_WARN, kComponent, "Launch Process failed (%s), For file %s", error.c_str(),
                       path.c_str());
    return started;
}
