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
// loaded through (the copies made on the way are left in `spares`, for the
// caller to close after loading). Empty when no such copy can be made.
std::string nameForLoad(const std::string& path, std::vector<int>& spares) {
  int fd = -1;
  if (!platform::descriptorOfPath(path, fd)) return path;
  std::lock_guard<std::mutex> lock(namesMutex());
  std::set<std::string>& used = usedDescriptorNames();
  std::string name = path;
  while (used.count(name) != 0) {
    if (spares.size() >= kMaxSpareDescriptors) return std::string();
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::string();
    spares.push_back(copy);
    name = platform::descriptorPath(copy);
  }
  used.insert(name);
  return name;
}

}  // namespace

NativeLibrary::NativeLibrary() : handle_(nullptr) {}

NativeLibrary::~NativeLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

bool NativeLibrary::load(const std::string& path) {
  if (handle_ != nullptr) return true;
  std::vector<int> spares;
  const std::string name = nameForLoad(path, spares);
  void* handle = name.empty() ? nullptr : dlopen(name.c_str(), RTLD_NOW);
  // The library is mapped: the copies of the descriptor are not needed.
  for (int fd : spares) close(fd);
  if (handle == nullptr) {
    const char* reason = name.empty() ? "no descriptor number left to load through" : dlerror();
    utilLibraryLog(nullptr, quil::LEVEL_WARN, "NativeLibrary",
                   "Unable to load library at path: %s. Error: %s", path.c_str(),
                   reason != nullptr ? reason : "");
    return false;
  }
  handle_ = handle;
  return true;
}

void* NativeLibrary::getSymbol(const char* symbol) {
  if (handle_ == nullptr || symbol == nullptr) return nullptr;
  return dlsym(handle_, symbol);
}

bool NativeLibrary::isLoaded() const { return handle_ != nullptr; }

bool NativeLibrary::unload() {
  if (handle_ == nullptr) return false;
  if (dlclose(handle_) != 0) return false;
  handle_ = nullptr;
  return true;
}
