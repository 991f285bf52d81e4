#include "util/NativeLibrary.h"

#include <dlfcn.h>

#include "util/LibraryLog.h"
#include "util/Logger.h"

NativeLibrary::NativeLibrary() : handle_(nullptr) {}

NativeLibrary::~NativeLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

bool NativeLibrary::load(const std::string& path) {
  if (handle_ != nullptr) return true;
  void* handle = dlopen(path.c_str(), RTLD_NOW);
  if (handle == nullptr) {
    const char* reason = dlerror();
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
