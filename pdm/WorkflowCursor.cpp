/*
 * Answers each query from the generator's state list at call time; step checks exhaustion first,
 * so 0 means a state went to the manager.
 */
#include "pdm/WorkflowCursor.h"

#include <cstddef>

#include "pdm/PDMWorkflowGenerator.h"
#include "pdm/PDMWorkflowManager.h"

namespace tarvo {
namespace PackageDownloadManager {

bool WorkflowCursor::exhausted() const {
    // A null generator counts as exhausted.
    return !generator || index >= static_cast<int>(generator->getStates().size());
}

int WorkflowCursor::current() const {
    return exhausted() ? 1 : generator->getStates()[static_cast<size_t>(index)];
}

int WorkflowCursor::step(WorkflowManagerBase* manager, PDMInstance* instance) {
    if (exhausted()) return 1;
    if (manager) manager->execute(current(), instance);
    return 0;
}

}  // namespace PackageDownloadManager
}  // namespace tarvo
