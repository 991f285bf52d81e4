// Request record of one package download: what to fetch, where to put it, whom
// to tell, and the engine preferences for every file of it. A plain value that
// the client fills; PDMHandle::init copies it, so the client keeps ownership of
// its copy and of the intercept.
#pragma once

#include <cstdint>
#include <string>

#include "download/DLEPrefStruct.h"
#include "pdm/IPdmIntercept.h"
#include "pdm/PDMStatusCodes.h"

namespace tarvo {
namespace PackageDownloadManager {

struct PDMInitiatorInfo {
    // One of PDMInitiatorType: 0 package from a manifest URL, 1 single file,
    // 2 package from manifest XML given inline.
    int initiatorType = PDM_INITIATOR_SINGLE_FILE;
    // Prefix handed to every asset created from the manifest.
    std::string assetBaseUrl;
    // Type 0: URL of the manifest; type 1: URL of the file; unused for type 2.
    std::string initiatorUrl;
    // Type 2: the manifest XML text.
    std::string initiatorData;
    // Folder path: where assets are extracted (type 0), where the file is
    // stored (type 1, created when missing), or where downloads and extraction
    // go (type 2, must exist).
    std::string operationUrl;
    // Type 1: the stored file's name; empty means the last path component of
    // initiatorUrl.
    std::string fileName;
    // Type 1: the most bytes the file may have (0: no bound). A longer answer
    // stops the download before the bytes beyond the bound are written, with
    // status PDM_STATUS_DOWNLOAD_FILE_INVALID, not retryable.
    uint64_t maxFileBytes = 0;
    // Not read by the manager.
    bool reserved = true;
    // False lets the signature state pass without a check.
    bool validateSignature = true;
    // Receives progress and status notifications; not owned.
    IPdmIntercept* intercept = nullptr;
    // Engine preferences copied into every download of this request.
    DLEPrefStruct preferences;
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
