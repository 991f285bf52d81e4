#include "core/session/JRXSessionProxy.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "core/support/OwnedFile.h"
#include "core/support/PlatformWrappers.h"
#include "util/CommBridgeImpl.h"

namespace {

// The folder that holds `path`, with links resolved; empty when unknown.
std::string resolvedFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    char buffer[PATH_MAX];
    if (!::realpath(folder.c_str(), buffer)) return std::string();
    return buffer;
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (path.empty() || !::realpath(path.c_str(), buffer)) return std::string();
    return buffer;
}

}  // namespace

JRXSessionProxy::JRXSessionProxy() : commBridge(nullptr), startTime(static_cast<long long>(::time(nullptr))) {}

JRXSessionProxy::~JRXSessionProxy() {
    dxlHelper = nullptr;
    const int mode = runMode.load();
    if (mode == JRXRunMode::LEGACY || mode == JRXRunMode::AUTO_UPDATE || mode == JRXRunMode::REPAIR) {
        // In modes 1 and 2 the application XML belongs to the media. Otherwise it
        // is the run's own download, removed only where the run puts its files:
        // a path from the command line must not make root delete anything else.
        if (isRemovableApplicationXml(applicationXmlPath)) OwnedFile::removeTree(applicationXmlPath);
    }
    if (!tempWorkFolder.empty()) {
        OwnedFile::removeTree(tempWorkFolder);
    }
    delete commBridge;
    commBridge = nullptr;
}

bool JRXSessionProxy::init() {
    startTime = static_cast<long long>(::time(nullptr));
    std::string folder;
    if (!createTempWorkFolder(folder)) return false;
    tempWorkFolder = folder;
    if (!commBridge) commBridge = new CommBridgeImpl();
    return utils.loadDictionary();
}

void JRXSessionProxy::parseCommandLine(int argc, char** argv) {
    commandLine.parse(argc, argv);
}

bool JRXSessionProxy::isRemovableApplicationXml(const std::string& path) const {
    if (path.empty() || path[0] != '/') return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::string folder = resolvedFolderOf(path);
    if (folder.empty()) return false;
    if (folder == resolved("/tmp")) return true;
    const std::string work = resolved(tempWorkFolder);
    if (work.empty()) return false;
    return folder == work || folder.compare(0, work.size() + 1, work + "/") == 0;
}
