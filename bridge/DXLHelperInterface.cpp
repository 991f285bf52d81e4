/*
 * Loads the install library through the NativeLibrary base and binds its four entry points to the
 * public pointer fields. Each pointer is looked up by its exported name, and only while it is
 * still null. unload clears the pointers, and one function-local instance serves the whole
 * process.
 */
#include "bridge/DXLHelperInterface.h"

DXLHelperInterface::DXLHelperInterface() {}

DXLHelperInterface::~DXLHelperInterface() {
    unload();
}

namespace {

template <typename Fn>
bool resolve(NativeLibrary& library, Fn& slot, const char* name) {
    // A pointer already set is not looked up again, so a second load keeps the first library's
    // entry points and only fills the ones still null.
    if (slot != nullptr) return true;
    slot = reinterpret_cast<Fn>(library.getSymbol(name));
    return slot != nullptr;
}

}  // namespace

bool DXLHelperInterface::load(const std::string& path) {
    if (!isLoaded() && !NativeLibrary::load(path)) return false;
    return resolve(*this, startWorkflow, "dxl_startWorkflow") &&
           resolve(*this, getInstalledPackagesInfo, "dxl_getInstalledPackagesInfo") &&
           resolve(*this, getInstallStatus, "dxl_getInstallStatus") && resolve(*this, freeString, "dxl_freeString");
}

void DXLHelperInterface::unload() {
    if (isLoaded()) NativeLibrary::unload();
    startWorkflow = nullptr;
    getInstallStatus = nullptr;
    freeString = nullptr;
    getInstalledPackagesInfo = nullptr;
}

DXLHelperInterface* getDXLHelperInterface() {
    // A function-local static: created once under the compiler's guard and
    // destroyed at process exit.
    static DXLHelperInterface instance;
    return &instance;
}
