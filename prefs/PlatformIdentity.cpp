#include "prefs/PlatformIdentity.h"

#include "platform/MachineIdentity.h"
#include "platform/RegularFile.h"
#include "prefs/DatabaseFiles.h"
#include "prefs/util/Logger.h"
#include "prefs/util/NativeUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kComponent = "OPM";

}  // namespace

bool getPlatformSerialNumber(std::vector<std::string>& serials) {
    std::string serial;
    if (!platform::MachineIdentity::instance().serialNumber(serial) || serial.empty()) return false;
    // The serial ends at a zero byte, as a text read from the platform does.
    serial = serial.c_str();
    if (serial.empty()) return false;
    serials.push_back(serial);
    return true;
}

bool getLogonUserName(std::string& name) {
    std::string found;
    if (!platform::MachineIdentity::instance().logonUserName(found) || found.empty()) {
        Logger::getInstance()->logWarn(kComponent, "failed in getting logon user name");
        return false;
    }
    if (!utilIsValidUtf8(found)) return false;
    name = found;
    return true;
}

int setFileAttributesToDefault(const std::string& path) {
    Logger* log = Logger::getInstance();
    if (path.empty()) {
        log->logInfo(kComponent, "Invalid arguments to setFileAttributesToDefault");
        return -1;
    }
    if (!utilFileExistsAtPath(path)) {
        log->logInfo(kComponent, "File Path :%s does not exist", path.c_str());
        return 0;
    }
    // Through a descriptor, and only for a file the store may use
    // (DatabaseFiles.h): neither a link nor a second name may pass the mode
    // on to a file of someone else's, and a file of root's that a user may
    // have renamed there is taken only when it already has this mode.
    int error = 0;
    std::string why;
    const int fd = platform::openUnderRule(path, O_RDONLY, 0, databaseFileRule(), &why);
    if (fd < 0) {
        error = errno;
    } else {
        if (fchmod(fd, 0644) != 0) error = errno;
        close(fd);
    }
    if (!why.empty()) log->logInfo(kComponent, "File :%s refused: %s", path.c_str(), why.c_str());
    if (error != 0) {
        log->logInfo(kComponent, "Failed to set default attributes for File :%s error:%d ", path.c_str(), error);
        return -1;
    }
    return 0;
}
