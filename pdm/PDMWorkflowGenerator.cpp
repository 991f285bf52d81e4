/*
 * Holds, for each initiator type, the fixed sequence of numbered workflow states a download runs,
 * built once in the constructor; generate copies the sequence matching the instance's initiator
 * type into the states that the instance then steps through.
 */
#include "pdm/PDMWorkflowGenerator.h"

#include "pdm/PDMInstance.h"

namespace tarvo {
namespace PackageDownloadManager {

PDMWorkflowGenerator::PDMWorkflowGenerator() {
    // From a manifest URL: fetch and parse the manifest, then the validation data, then download
    // the asset and run its actions.
    lists[PDM_INITIATOR_MANIFEST_URL] = {DOWNLOAD_ASSET_MANIFEST,
                                         PARSE_ASSET_MANIFEST,
                                         DOWNLOAD_ASSET_VALIDATION,
                                         PARSE_ASSET_VALIDATION,
                                         DOWNLOAD_ASSET,
                                         EXECUTE_ASSET_ACTIONS,
                                         END};
    // A single file has no manifest; its signature is checked after the download.
    lists[PDM_INITIATOR_SINGLE_FILE] = {DOWNLOAD_ASSET, VALIDATE_ASSET_SIGNATURE, END};
    // An inline manifest starts at parsing, and its presence check can skip the download when a
    // valid copy is already there.
    lists[PDM_INITIATOR_MANIFEST_DATA] = {PARSE_ASSET_MANIFEST,
                                          DOWNLOAD_ASSET_VALIDATION,
                                          PARSE_ASSET_VALIDATION,
                                          CHECK_ASSET_PRESENT,
                                          DOWNLOAD_ASSET,
                                          EXECUTE_ASSET_ACTIONS,
                                          END};
}

bool PDMWorkflowGenerator::generate(PDMInstance* instance) {
    if (!WorkflowGeneratorBase::generate(instance)) return false;
    // A type with no list gives an empty sequence, yet generate still returns true.
    auto found = lists.find(instance->getData().initiatorType);
    states = found == lists.end() ? std::vector<int>() : found->second;
    return true;
}

}  // namespace PackageDownloadManager
}  // namespace tarvo
