// The mapping of download statuses to workflow errors, and the package
// download the workflow uses in a run. The package download manager's
// handle is not built yet: until it is, the run's download logs so and
// does not start, and the steps report the failure.
#include "core/PackageDownload.h"

#include <memory>

#include "core/WorkflowManager.h"
#include "util/Logger.h"

using namespace tarvo::PackageDownloadManager;

int workflowErrorForPdmStatus(int pdmCode) {
    switch (pdmCode) {
    case 0: return 0;
    case -3: return 214;
    case -4: return 213;
    case -8: return 212;
    case -10: return 211;
    case -15: return 210;
    case -20: return 209;
    case -30: return 208;
    case -45: return 207;
    case -50: return 206;
    case -60: return 205;
    case -190: return 204;
    case -220: return 203;
    case -230: return 46;
    default: return 201;
    }
}

namespace {

class NotBuiltPackageDownload : public PackageDownload {
public:
    explicit NotBuiltPackageDownload(quil::Logger* logger_) : logger(logger_) {}
    int init(const PDMInitiatorInfo*) override { return 0; }
    int run() override {
        if (logger) logger->error("WorkflowManager", "the package download manager is not built yet");
        return PDM_RESULT_FAILURE;
    }
    int getProgress(PDMProgress* progress) override {
        if (progress) *progress = PDMProgress();
        return 0;
    }
    int getStatus(PDMStatus* status) override {
        if (status) *status = PDMStatus(PDM_STATUS_DOWNLOAD_FAILED, false, "");
        return 0;
    }
    int setPreferences(const DLEPrefStruct*) override { return 0; }
    int resume() override { return PDM_RESULT_FAILURE; }
    int cancel() override { return 0; }

private:
    quil::Logger* logger;
};

}  // namespace

std::unique_ptr<PackageDownload> WorkflowManager::createPackageDownload() {
    return std::unique_ptr<PackageDownload>(new NotBuiltPackageDownload(logger));
}
