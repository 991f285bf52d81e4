#include "util/NativeLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <vector>

#include "platform/DescriptorPath.h"
#include "util/LibraryLog.h"
#include "util/Logger.h"

namespace {

// The loader knows a library by the name it was first opened under and,
// given that name again, hands back the library it already has without
// looking at the file. A descriptor's path names whatever file holds that
// number now, and a library may stay loaded after its unload (one with
// unique symbols does): so a descriptor path is used for one load only.
std::mutex& namesMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::set<std::string>& usedDescriptorNames() {
    static auto* names = new std::set<std::string>;
    return *names;
}

// Bounds the search for an unused descriptor number.
const size_t kMaxSpareDescriptors = 1024;

// The name to load `path` under: `path` itself, or for a descriptor path
// already used, the path of a copy of the descriptor whose number was never
// loaded through. That copy is handed out in `copy` (-1 when none), to be
// held while the library is loaded, as the caller holds its own descriptor;
// the copies made on the way are left in `spares`, for the caller to close.
// Empty when no such copy can be made.
std::string nameForLoad(const std::string& path, std::vector<int>& spares, int& copy) {
    copy = -1;
    int fd = -1;
    if (!platform::descriptorOfPath(path, fd)) return path;
    std::lock_guard<std::mutex> lock(namesMutex());
    std::set<std::string>& used = usedDescriptorNames();
    std::string name = path;
    while (used.count(name) != 0) {
        if (copy >= 0) spares.push_back(copy);
        copy = spares.size() < kMaxSpareDescriptors ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (copy < 0) return std::string();
        name = platform::descriptorPath(copy);
    }
    used.insert(name);
    return name;
}

}  // namespace

NativeLibrary::NativeLibrary() : handle_(nullptr), nameFd_(-1) {}

NativeLibrary::~NativeLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
    if (nameFd_ >= 0) close(nameFd_);
    nameFd_ = -1;
}

bool NativeLibrary::load(const std::string& path) {
    if (handle_ != nullptr) return true;
    std::vector<int> spares;
    int copy = -1;
    const std::string name = nameForLoad(path, spares, copy);
    void* handle = name.empty() ? nullptr : dlopen(name.c_str(), RTLD_NOW);
    for (int fd : spares) close(fd);
    if (handle == nullptr && copy >= 0) close(copy);
    if (handle == nullptr) {
        const char* reason = name.empty() ? "no descriptor number left to load through" : dlerror();
        utilLibraryLog(nullptr, quil::LEVEL_WARN, "NativeLibrary", "Unable to load library at path: %s. Error: %s",
                       path.c_str(), reason != nullptr ? reason : "");
        return false;
    }
    handle_ = handle;
    // The library knows itself by the name it was loaded under: while it is
    // loaded, that name keeps naming its file.
    nameFd_ = copy;
    return true;
}

void* NativeLibrary::getSymbol(const char* symbol) {
    if (handle_ == nullptr || symbol == nullptr) return nullptr;
    return dlsym(handle_, symbol);
}

bool NativeLibrary::isLoaded() const {
    return handle_ != nullptr;
}

bool NativeLibrary::unload() {
    if (handle_ == nullptr) return false;
    if (dlclose(handle_) != 0) return false;
    handle_ = nullptr;
    if (nameFd_ >= 0) close(nameFd_);
    nameFd_ = -1;
    return true;
}
