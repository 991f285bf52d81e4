#include "core/support/WorkflowIdentifiers.h"

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "core/support/OwnedFile.h"
#include "core/support/PlatformWrappers.h"
#include "platform/RegularFile.h"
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

// An identifier as this program writes it: "{", 8-4-4-4-12 upper-case
// hexadecimal digits, "}", or the fallback.
bool isIdentifier(const std::string& text) {
    if (text == kDefaultWorkflowId) return true;
    if (text.size() != kWorkflowIdLength || text.front() != '{' || text.back() != '}') return false;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// The identifier file lies in the console user's folder and its text goes to
// the log and to telemetry: a regular file with one name of root, this
// process's user or the console user; one of root's (which the user may have
// renamed there) only when it holds nothing but an identifier, as the files
// root writes there do.
platform::FileRule identifierFileRule() {
    platform::FileRule rule;
    rule.owners = platform::rootUserAndConsoleUser();
    rule.rootForm = [](int fd, const struct stat& st) {
        if (st.st_size != static_cast<off_t>(kWorkflowIdLength)) return false;
        std::string text(kWorkflowIdLength, '\0');
        return ::pread(fd, &text[0], text.size(), 0) == static_cast<ssize_t>(text.size()) && isIdentifier(text);
    };
    return rule;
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
        const platform::FileRule rule = identifierFileRule();
        if (!OwnedFile::readOwned(file, rule, text, kMaxIdFileBytes, &why)) {
            // Not a file to use (a link, a second name of another file,
            // another user's file, a FIFO, a file of root's that holds no
            // identifier): left untouched, and this call makes an identifier
            // of its own.
            if (logger) logger->warn(nullptr, "Workflow identifier file %s refused: %s", file.c_str(), why.c_str());
            return newBracedGuid(kDefaultWorkflowId);
        }
        if (text.size() >= kWorkflowIdLength) return text.substr(0, kWorkflowIdLength);
        // Too short: replaced, but only a file the rule takes is removed.
        std::string refusal;
        if (!platform::removeUnderRule(file, rule, &refusal)) {
            if (logger) logger->warn(nullptr, "Workflow identifier file %s refused: %s", file.c_str(), refusal.c_str());
            return newBracedGuid(kDefaultWorkflowId);
        }
    }
    const std::string id = newBracedGuid(kDefaultWorkflowId);
    if (!OwnedFile::write(file, id, 0644, OwnedFile::consoleUser()) && logger) {
        logger->warn(nullptr, "Failed to create workflowID file at: %s", file.c_str());
    }
    return id;
}
