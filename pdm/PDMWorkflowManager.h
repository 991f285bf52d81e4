// Runs one workflow state of a package download per call: downloads of the
// manifest, validation data and asset (started, then polled), reading the
// manifest and the validation data, the present-copy check, the signer
// check and the asset's actions. Built on the manager thread's stack and
// called with the instance lock held; nothing here takes that lock.
#pragma once

namespace tarvo {
namespace PackageDownloadManager {

class PDMInstance;

class WorkflowManagerBase {
public:
    virtual ~WorkflowManagerBase() = default;
    virtual void execute(int state, PDMInstance* instance) {
        (void)state;
        (void)instance;
    }
};

class PDMWorkflowManager : public WorkflowManagerBase {
public:
    explicit PDMWorkflowManager(PDMInstance* instance_ = nullptr) : instance(instance_) {}
    // Stores the state and instance and runs that state's handler.
    void execute(int state, PDMInstance* instance) override;

private:
    void stateDone();
    void downloadState();
    bool startDownload();
    bool pollDownload();
    void parseManifest();
    void parseValidationData();
    void checkAssetPresent();
    void validateSignature();
    void executeActions();

    int currentState = -1;
    PDMInstance* instance;
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
