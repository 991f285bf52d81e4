// DXLHelperInterface: the process-wide holder of the loaded install library
// and its four entry points. The workflow loads it once (after the library's
// signer was checked) and the install thread calls through the pointers.
//
// Thread safety: load and unload run on the stepping thread before the
// install thread starts and after it has ended; the install thread only
// reads the pointers. getDXLHelperInterface is safe from any thread.
#ifndef JRX_BRIDGE_DXLHELPERINTERFACE_H
#define JRX_BRIDGE_DXLHELPERINTERFACE_H

#include <string>

#include "bridge/DxlRecords.h"
#include "util/NativeLibrary.h"

class DXLHelperInterface : public NativeLibrary {
public:
    DXLHelperInterface();
    // Unloads (see unload) before the library handle goes.
    ~DXLHelperInterface();

    // Opens the library at `path` with every symbol bound at once (a library
    // already held is kept and the path ignored), then resolves, in order,
    // every entry point still missing: dxl_startWorkflow,
    // dxl_getInstalledPackagesInfo, dxl_getInstallStatus, dxl_freeString. The
    // first one the library lacks ends the load with false (the later names
    // are not looked up; what was resolved stays). True when all four are set.
    // Callers pass the path of the descriptor they verified.
    bool load(const std::string& path);
    // Closes a library still held (the handle is cleared only when that
    // succeeds) and clears the four entry points in every case.
    void unload();

    DxlStartWorkflowFn startWorkflow = nullptr;
    DxlGetInstallStatusFn getInstallStatus = nullptr;
    DxlFreeStringFn freeString = nullptr;
    DxlGetInstalledPackagesInfoFn getInstalledPackagesInfo = nullptr;
};

// The process-wide instance, created on first use (safe against concurrent
// first use) and destroyed at process exit.
DXLHelperInterface* getDXLHelperInterface();

#endif
