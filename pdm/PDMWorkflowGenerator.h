// The state lists of package downloads: which numbered workflow states a
// download runs, chosen by its initiator type. Used on the instance's
// manager thread (or by run on the client's thread) under the instance lock.
#pragma once

#include <map>
#include <vector>

namespace tarvo {
namespace PackageDownloadManager {

class PDMInstance;

// Numbered workflow states.
enum PDMWorkflowState {
    DOWNLOAD_ASSET_MANIFEST = 0,
    PARSE_ASSET_MANIFEST = 1,
    DOWNLOAD_ASSET_VALIDATION = 2,
    PARSE_ASSET_VALIDATION = 3,
    CHECK_ASSET_PRESENT = 4,
    DOWNLOAD_ASSET = 5,
    VALIDATE_ASSET_SIGNATURE = 6,
    EXECUTE_ASSET_ACTIONS = 7,
    END = 8,
};

class WorkflowGeneratorBase {
public:
    virtual ~WorkflowGeneratorBase() = default;
    // Fills the chosen list; the base only answers whether an instance was given.
    virtual bool generate(PDMInstance* instance) { return instance != nullptr; }
    const std::vector<int>& getStates() const { return states; }

protected:
    std::vector<int> states;
};

class PDMWorkflowGenerator : public WorkflowGeneratorBase {
public:
    // Type 0: 0,1,2,3,5,7,8; type 1: 5,6,8; type 2: 1,2,3,4,5,7,8.
    PDMWorkflowGenerator();
    // Copies the list of the instance's initiator type (empty for a type
    // without one). True when an instance was given.
    bool generate(PDMInstance* instance) override;

private:
    std::map<int, std::vector<int>> lists;
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
