#include "core/support/WorkflowIdentifiers.h"

#include <mutex>
#include <unistd.h>
#include <vector>

#include "core/support/OwnedFile.h"
#include "core/support/PlatformWrappers.h"
#include "util/FileUtils.h"
#include "util/Logger.h"

const char* const kDefaultSessionGuid = "{SDEFAULT-D7CA-4F31-B4C0-15DB86C98250}";
const char* const kDefaultWorkflowId = "{WDEFAULT-D7CA-4F31-B4C0-15DB86C98250}";

namespace {

const int kUserTarvoFolder = 19;
const int kUserQuilFolder = 22;

std::string newBracedGuid(const char* fallback) {
    std::string guid;
    if (!createGuidString(guid) || guid.empty()) return fallback;
    return "{" + guid + "}";
}

// An identifier file holds nothing but the identifier; more than a few
// hundred bytes is no identifier file.
const size_t kMaxIdFileBytes = 4096;

// Reads at most kMaxIdFileBytes of the identifier file, which lies in the
// console user's folder: only a regular file with one name that belongs to
// root, this process's user or the console user is read (its bytes go to the
// log and to telemetry). False with the reason in *why otherwise.
bool readIdentifierFile(const std::string& path, std::string& text, std::string* why) {
    std::vector<uid_t> owners = {0, ::geteuid()};
    const OwnedFile::Owner console = OwnedFile::consoleUser();
    if (console.valid) owners.push_back(console.uid);
    return OwnedFile::readOwned(path, owners, text, kMaxIdFileBytes, why);
}

}  // namespace

std::string getSessionGuid() {
    static const std::string guid = newBracedGuid(kDefaultSessionGuid);
    return guid;
}

std::string getBSoutputXMLfilePath(quil::Logger* logger) {
    static std::mutex mutex;
    static std::string path;
    std::lock_guard<std::mutex> lock(mutex);
    if (!path.empty()) return path;
    std::string folder;
    if (!FileUtils::getSpecialFolderPath(kUserQuilFolder, folder)) {
        if (logger) logger->warn(nullptr, "Failed getBSoutputXMLfilePath");
        return std::string();
    }
    FileUtils::createDirectory(folder, false, nullptr);
    FileUtils::appendPathComponent(folder, getSessionGuid() + ".xml");
    if (logger) logger->trace("bSoutputXMLfilePath %s", folder.c_str());
    path = folder;
    return path;
}

std::string getWorkflowIdFilePath(quil::Logger* logger, int kind) {
    (void)logger;
    const OwnedFile::Owner owner = OwnedFile::consoleUser();
    std::string folder;
    for (int id : {kUserTarvoFolder, kUserQuilFolder}) {
        folder.clear();
        if (!FileUtils::getSpecialFolderPath(id, folder)) continue;
        // Folders that root makes in a user's tree belong to that user and are
        // not writable by others.
        OwnedFile::ensureFolder(folder, owner);
    }
    if (kind == kJrxWorkflowId) {
        FileUtils::appendPathComponent(folder, "temp_jrx_wid");
    } else if (kind == kInstallerWorkflowId) {
        FileUtils::appendPathComponent(folder, "temp_ins_jrx_wid");
    }
    return folder;
}

std::string getWorkflowId(quil::Logger* logger, int kind) {
    const std::string file = getWorkflowIdFilePath(logger, kind);
    if (!file.empty() && fileExistsAtPath(file.c_str())) {
        std::string text;
        std::string why;
        if (!readIdentifierFile(file, text, &why)) {
            // Not the user's own file (a link, a second name of another file,
            // another user's file, a FIFO): left untouched, and this call
            // makes an identifier of its own.
            if (logger) logger->warn(nullptr, "Workflow identifier file %s refused: %s", file.c_str(), why.c_str());
            return newBracedGuid(kDefaultWorkflowId);
        }
        if (text.size() >= kWorkflowIdLength) return text.substr(0, kWorkflowIdLength);
        int error = 0;
        removeFileAtPath(file, error);
    }
    const std::string id = newBracedGuid(kDefaultWorkflowId);
    if (!OwnedFile::write(file, id, 0644, OwnedFile::consoleUser()) && logger) {
        logger->warn(nullptr, "Failed to create workflowID file at: %s", file.c_str());
    }
    return id;
}
