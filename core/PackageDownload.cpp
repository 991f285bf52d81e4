// The mapping of download statuses to workflow errors, and the package
// download the workflow uses in a run: the package download manager's handle.
#include "core/PackageDownload.h"

#include <memory>

#include "core/WorkflowManager.h"
#include "pdm/PDMHandle.h"

using namespace tarvo::PackageDownloadManager;

// Maps package download statuses to workflow errors with a fixed table. 0 stays 0, each listed
// negative status gets its own code (-45 gives 207, -230 gives 46), and any other value, positive
// ones included, falls to 201.
int workflowErrorForPdmStatus(int pdmCode) {
    switch (pdmCode) {
        case 0:
            return 0;
        case -3:
            return 214;
        case -4:
            return 213;
        case -8:
            return 212;
        case -10:
            return 211;
        case -15:
            return 210;
        case -20:
            return 209;
        case -30:
            return 208;
        case -45:
            return 207;
        case -50:
            return 206;
        case -60:
            return 205;
        case -190:
            return 204;
        case -220:
            return 203;
        case -230:
            return 46;
        default:
            return 201;
    }
}

namespace {

// The package download manager's handle behind the workflow's interface.
class HandlePackageDownload : public PackageDownload {
public:
    // Each operation forwards to the one handle and returns its code unchanged, so the codes
    // documented on PackageDownload are the handle's.
    int init(const PDMInitiatorInfo* info) override { return handle.init(info); }
    int run() override { return handle.run(); }
    int getProgress(PDMProgress* progress) override { return handle.getProgress(progress); }
    int getStatus(PDMStatus* status) override { return handle.getStatus(status); }
    int setPreferences(const DLEPrefStruct* preferences) override { return handle.setPreferences(preferences); }
    int resume() override { return handle.resume(); }
    int cancel() override { return handle.cancel(); }

private:
    PDMHandle handle;
};

}  // namespace

// Each call builds a new handle that the caller owns; downloadApplicationXml makes one per attempt
// and drops it once the final status is read.
std::unique_ptr<PackageDownload> WorkflowManager::createPackageDownload() {
    return std::unique_ptr<PackageDownload>(new HandlePackageDownload());
}
