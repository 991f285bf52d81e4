// Walks the chosen state list of a package download, one state per step.
// The index moves only when a state calls advance, so a state that has not
// finished runs again at the next step. Manager thread, instance lock held.
#pragma once

namespace tarvo {
namespace PackageDownloadManager {

class PDMInstance;
class WorkflowGeneratorBase;
class WorkflowManagerBase;

class WorkflowCursor {
public:
    explicit WorkflowCursor(WorkflowGeneratorBase* generator_) : generator(generator_) {}

    // 1 when the list is exhausted; else runs the state at the index through
    // the manager (nothing without one) and returns 0.
    int step(WorkflowManagerBase* manager, PDMInstance* instance);
    void advance() { ++index; }
    // The state at the index, or 1 when the list is exhausted.
    int current() const;
    bool exhausted() const;

private:
    int index = 0;
    WorkflowGeneratorBase* generator;
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
