/*
 * Bool-returning helpers over the platform layer, FileUtils and OwnedFile. They cover special
 * folders, the console user's home, string copies, removing paths, GUIDs and the private work
 * folder, URLs, the launch agent and volume case sensitivity. Some give fixed answers: the temp
 * folder is always "/tmp/", the screen resolution always 72 by 72, and the autorelease pool always
 * null. All logging goes through the single logger from utilityLogger().
 */
#include "core/support/PlatformWrappers.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/support/OwnedFile.h"
#include "platform/LaunchAgents.h"
#include "platform/Launcher.h"
#include "platform/Settings.h"
#include "platform/Users.h"
#include "platform/Volumes.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/StringUtils.h"

namespace {

const int kLocalApplicationSupport = 2;
const int kPrvUtilities = 24;      // local Utilities + "/Pravik/"
const int kSkyloomUtilities = 30;  // local Utilities + "/Tarvo Skyloom/"

const char* const kLaunchAgentPlist = "com.tarvo.TarvoSkyloom.plist";

// The output path changes only on success; a result left empty after stripping trailing slashes
// counts as failure.
bool folderWithoutTrailingSlash(int id, std::string& path) {
    std::string p;
    if (!FileUtils::getSpecialFolderPath(id, p)) return false;
    FileUtils::removeTrailingSlashes(p);
    if (p.empty()) return false;
    path = p;
    return true;
}

}  // namespace

// Created on the first call and shared by every wrapper here.
quil::Logger* utilityLogger() {
    // Never deleted: loggers live until the process ends.
    static quil::Logger* logger = new quil::Logger("JRX", "", "Download", "JRX", "JRXUtils");
    return logger;
}

bool fileExistsAtPath(const char* path) {
    if (!path) return false;
    struct stat st;
    // stat follows links, so a link whose target is missing reports false.
    return ::stat(path, &st) == 0;
}

bool getPrvUtilitiesFolder(std::string& path) {
    return folderWithoutTrailingSlash(kPrvUtilities, path);
}

bool getSkyloomUtilitiesFolder(std::string& path) {
    return folderWithoutTrailingSlash(kSkyloomUtilities, path);
}

bool getTempFolder(std::string& path) {
    path = "/tmp/";
    return true;
}

bool getConsoleUserHomeFolder(std::string& path) {
    std::string home;
    if (!platform::Users::consoleUserHome(home)) return false;
    path = home;
    return true;
}

// The bytes are copied unchanged; a null text is the only failure, and the reverse conversion
// below does the same.
bool convertStringToOSString(const char* text, std::string& out) {
    if (!text) return false;
    out.assign(text);
    return true;
}

bool convertOSStringToString(const char* text, std::string& out) {
    return convertStringToOSString(text, out);
}

bool removeFileAtPath(const std::string& path, int& error) {
    // An empty path is not treated as a failure: the result is true, with error set to -80.
    if (path.empty()) {
        error = -80;
        return true;
    }
    if (!OwnedFile::removeTree(path)) {
        // On failure error comes from errno, or EIO when errno is zero; on success error is left
        // as it was.
        error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool createGuidString(std::string& guid) {
    return utilCreateGUID(guid);
}

void* createAutoreleasePool() {
    return nullptr;
}

void releaseAutoreleasePool(void*) {}

bool createTempWorkFolder(std::string& path) {
    std::string guid;
    // An empty GUID is refused so the path can never be "/tmp/" itself.
    if (!createGuidString(guid) || guid.empty()) return false;
    const std::string p = "/tmp/" + guid;
    // 0700: the work folder holds the run's downloads; nobody else may enter
    // it, and mkdir fails rather than reuse anything already there.
    if (::mkdir(p.c_str(), 0700) != 0) return false;
    struct stat st;
    // The new entry is checked again with lstat: it must be a folder owned by the effective user
    // with no group or other bits. Otherwise it is removed, and rmdir removes it only while it is
    // empty.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::rmdir(p.c_str());
        return false;
    }
    path = p;
    return true;
}

bool getMainScreenResolution(int& width, int& height) {
    width = 72;
    height = 72;
    return true;
}

void openUrl(const char* url) {
    // A null or empty URL does nothing; a failure to open is only logged.
    if (!url || !*url) return;
    std::string error;
    if (!platform::Launcher::openUrl(url, &error)) {
        utilityLogger()->info("Could not open URL %s: %s", url, error.c_str());
    }
}

bool getLaunchAgentsFolder(std::string& path) {
    std::string p;
    if (!FileUtils::getSpecialFolderPath(kLocalApplicationSupport, p)) return false;
    // The result is the application-support folder with "/../LaunchAgents/" appended, not
    // normalized.
    path = p + "/../LaunchAgents/";
    return true;
}

void executeLaunchdPlistLoadCommand() {
    quil::Logger* log = utilityLogger();
    log->info("Inside executeLaunchdPlistLoadCommand");
    std::string folder;
    // The result is not checked; on failure the folder stays empty and the plist name is looked up
    // as a relative path.
    getLaunchAgentsFolder(folder);
    const std::string plist = folder + kLaunchAgentPlist;
    if (!fileExistsAtPath(plist.c_str())) {
        log->info("Inside executeLaunchdPlistLoadCommand | LaunchdPlist file is not present at %s", plist.c_str());
        return;
    }
    // The agent belongs to the user at the console; the loader runs as that
    // user with an argument vector (no shell, so no name or path is parsed).
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    std::string name;
    platform::Users::consoleUser(uid, name, gid);
    std::string command;
    // The joined command serves only the log line; load() receives the plist path itself.
    for (const std::string& a : platform::LaunchAgents::loaderArguments(plist)) {
        if (!command.empty()) command += ' ';
        command += a;
    }
    log->info("Running launchctl Command :  %s", command.c_str());
    std::string errorText;
    // Only a negative result that comes with error text is logged.
    if (platform::LaunchAgents::load(plist, uid, gid, &errorText) < 0 && !errorText.empty()) {
        log->info("Inside executeLaunchdPlistLoadCommand | %s", errorText.c_str());
    }
}

bool isCaseSensitiveVolume(const char* path, bool& caseSensitive) {
    // A null path returns false and leaves caseSensitive unchanged.
    if (!path) return false;
    return platform::Volumes::isCaseSensitive(path, caseSensitive);
}
