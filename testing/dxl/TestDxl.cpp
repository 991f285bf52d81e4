// The project's stand-in for the maker's install library. It exports the
// library's entry points with the records of bridge/DxlRecords.h and does
// what a scenario file beside it says: which progress records to send to the
// installer's callback, the status to end with, the install-status text, and
// what to install where. Every call and every answer of the callback goes to
// a journal beside it that tests read.
//
// Scenario (TarvoDXL.scenario; one directive a line, "#" comments):
//   call KIND PROGRESS [status=N] [recoverable=0|1] [substatus=N]
//        send one record; an answer of 2 is asked again (every 2 ms, for up
//        to 10 s); 4 stops the installation with the record's status, or
//        215 when the record reported no failure
//   final STATUS             the status dxl_startWorkflow returns (default 0)
//   installstatus TEXT       the text dxl_getInstallStatus hands out
//   installed TEXT           the installed-package document
//   copyself DEST            copies this library (with its signature) to DEST
//   copy SOURCE => DEST      copies a file, keeping its mode
//   sleep MS
// Without a scenario it reports 0 %, 50 % and 100 % and succeeds.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/DxlRecords.h"

#ifndef DXL_VERSION
#define DXL_VERSION "1.0.0.0"
#endif

__attribute__((section(".info_plist"), used)) static const char kInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
    "<key>CFBundleIdentifier</key><string>com.tarvo.dxl.test</string>"
    "<key>CFBundleVersion</key><string>" DXL_VERSION "</string></dict></plist>";

namespace {

std::mutex journalMutex;
std::string installStatusText;
std::string installedXml;

// The path this library was loaded from (maybe a descriptor path), and the
// folder of the file behind it.
std::string ownPath() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&ownPath), &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}

std::string ownFolder() {
    std::string path = ownPath();
    if (path.compare(0, 14, "/proc/self/fd/") == 0) {
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) return "";
        target[n] = 0;
        path = target;
    } else {
        char real[PATH_MAX];
        if (realpath(path.c_str(), real) != nullptr) path = real;
    }
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

void journal(const std::string& line) {
    std::lock_guard<std::mutex> lock(journalMutex);
    std::ofstream out(ownFolder() + "/TarvoDXL.journal", std::ios::app);
    out << line << "\n";
}

std::string text(const char* value) {
    return value ? value : "(null)";
}

bool makeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

bool copyFile(const std::string& from, const std::string& to) {
    size_t slash = to.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(to.substr(0, slash))) return false;
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    fstat(in, &st);
    // The descriptor of a loaded library starts wherever its reader left it.
    lseek(in, 0, SEEK_SET);
    unlink(to.c_str());
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0755);
    if (out < 0) {
        close(in);
        return false;
    }
    char buffer[65536];
    ssize_t n;
    bool ok = true;
    while ((n = read(in, buffer, sizeof buffer)) > 0)
        if (write(out, buffer, static_cast<size_t>(n)) != n) ok = false;
    close(in);
    close(out);
    return ok && n == 0;
}

struct Call {
    int kind = 0;
    float progress = 0;
    int status = 0;
    int recoverable = 0;
    int subStatus = 0;
};

// Sends one record; the answer after any waits, or -100 when the wait ran
// out.
int send(const DxlWorkflowParams* params, const Call& call) {
    DxlProgressRecord record;
    std::memset(&record, 0, sizeof record);
    record.progress = call.progress;
    record.kind = call.kind;
    record.status = call.status;
    record.recoverable = static_cast<uint8_t>(call.recoverable);
    record.subStatus = call.subStatus;
    int waits = 0;
    int answer = params->progressCallback(&record);
    while (answer == DXL_ANSWER_WAIT && waits < 5000) {
        ++waits;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        answer = params->progressCallback(&record);
    }
    std::ostringstream line;
    line << "call kind=" << call.kind << " progress=" << call.progress << " status=" << call.status << " -> " << answer;
    if (waits > 0) line << " waited";
    journal(line.str());
    if (answer == DXL_ANSWER_RETRY && call.status == DXL_STATUS_PROXY_AUTH_REQUIRED)
        journal("credentials user=" + text(record.proxyUserName) + " password=" + text(record.proxyPassword));
    return answer == DXL_ANSWER_WAIT ? -100 : answer;
}

std::vector<std::string> scenarioLines() {
    std::vector<std::string> lines;
    std::ifstream in(ownFolder() + "/TarvoDXL.scenario");
    if (!in) {
        lines = {"call 4 0", "call 4 50", "call 4 100", "final 0"};
        return lines;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

extern "C" {

// The variant without the entry point keeps the body under another name.
#ifdef DXL_WITHOUT_START
#define DXL_START_NAME dxl_startWorkflowMissing
#else
#define DXL_START_NAME dxl_startWorkflow
#endif
__attribute__((visibility("default"))) int DXL_START_NAME(const DxlWorkflowParams* params, void* out) {
    if (params == nullptr || params->progressCallback == nullptr) return 1;
    const int32_t* words = static_cast<const int32_t*>(out);
    std::ostringstream start;
    start << "start runMode=" << params->runMode << " user=" << text(params->proxyUserName)
          << " password=" << text(params->proxyPassword) << " out=" << (words ? words[0] : -1) << ","
          << (words ? words[1] : -1);
    journal(start.str());
    {
        std::ofstream xml(ownFolder() + "/TarvoDXL.appxml");
        xml << text(params->sldApplicationXml);
    }
    int status = 0;
    for (const std::string& line : scenarioLines()) {
        std::istringstream words_(line);
        std::string directive;
        words_ >> directive;
        std::string rest;
        std::getline(words_, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (directive == "call") {
            Call call;
            std::istringstream fields(rest);
            fields >> call.kind >> call.progress;
            std::string field;
            while (fields >> field) {
                size_t eq = field.find('=');
                if (eq == std::string::npos) continue;
                int value = std::atoi(field.c_str() + eq + 1);
                std::string key = field.substr(0, eq);
                if (key == "status") call.status = value;
                if (key == "recoverable") call.recoverable = value;
                if (key == "substatus") call.subStatus = value;
            }
            int answer = send(params, call);
            if (answer == DXL_ANSWER_STOP) {
                // Stopped after a failure: that failure is the result; else the
                // user cancelled.
                journal("stopped");
                return call.status != 0 ? call.status : DXL_STATUS_CANCELLED;
            }
            if (answer == -100) {
                journal("gave up waiting");
                return 1;
            }
        } else if (directive == "final") {
            status = std::atoi(rest.c_str());
        } else if (directive == "installstatus") {
            installStatusText = rest;
        } else if (directive == "installed") {
            installedXml = rest;
        } else if (directive == "copyself") {
            journal(std::string("copyself ") + (copyFile(ownPath(), rest) ? "ok " : "failed ") + rest);
        } else if (directive == "copy") {
            size_t arrow = rest.find(" => ");
            bool ok = arrow != std::string::npos && copyFile(rest.substr(0, arrow), rest.substr(arrow + 4));
            journal(std::string("copy ") + (ok ? "ok " : "failed ") + rest);
        } else if (directive == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
        }
    }
    journal("end status=" + std::to_string(status));
    return status;
}

#ifndef DXL_WITHOUT_INSTALLED_PACKAGES
__attribute__((visibility("default"))) int dxl_getInstalledPackagesInfo(void* ref, char** outXml) {
    (void)ref;
    if (outXml == nullptr) return 1;
    journal("getInstalledPackagesInfo");
    *outXml = strdup(installedXml.c_str());
    return 0;
}
#endif

__attribute__((visibility("default"))) int dxl_getInstallStatus(char** outText) {
    journal(std::string("getInstallStatus ") + (outText && *outText == nullptr ? "null-in" : "set-in"));
    if (outText == nullptr) return 1;
    if (!installStatusText.empty()) *outText = strdup(installStatusText.c_str());
    return 0;
}

__attribute__((visibility("default"))) void dxl_freeString(char** value) {
    journal(std::string("freeString ") + (value && *value ? "text" : "null"));
    if (value != nullptr) {
        std::free(*value);
        *value = nullptr;
    }
}

__attribute__((visibility("default"))) int dxl_createLibraryRef(void** outRef, const char* dxlFolder) {
    (void)dxlFolder;
    if (outRef == nullptr) return 1;
    *outRef = reinterpret_cast<void*>(&installedXml);
    return 0;
}

__attribute__((visibility("default"))) int dxl_freeLiraryRef(void** ref) {
    if (ref != nullptr) *ref = nullptr;
    return 0;
}

}  // extern "C"
