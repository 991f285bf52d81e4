// Status record of one package download, copied out by PDMHandle::getStatus and
// passed to IPdmIntercept::notify (kind 1). A plain value.
#pragma once

#include <string>

#include "pdm/PDMStatusCodes.h"

namespace tarvo {
namespace PackageDownloadManager {

struct PDMStatus {
    PDMStatus() = default;
    PDMStatus(int code_, bool retryable_, const std::string& codeList_)
        : code(code_), retryable(retryable_), codeList(codeList_) {}

    // 0 or one of the negative PDMStatusCode values.
    int code = PDM_STATUS_SUCCESS;
    // Whether the client may resume after this failure.
    bool retryable = true;
    // Entries "key:number" separated by ",", newest first: "P" the code, then
    // for download failures "PS" the engine's error type and "G" its code.
    std::string codeList;
    // For download failures the URL of the file that failed, else empty.
    std::string failedUrl;
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
