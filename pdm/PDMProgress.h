// Progress record of one package download, copied out by PDMHandle::getProgress
// and passed to IPdmIntercept::notify (kind 0). A plain value; the copy a client
// holds is its own.
#pragma once

#include <cstdint>

#include "pdm/PDMStatusCodes.h"

namespace tarvo {
namespace PackageDownloadManager {

struct PDMProgress {
    // Weighted progress 0..100 of the whole download; -1 before the first report.
    int percent = -1;
    // Byte size of the asset named by the manifest; 0 for single files and
    // until a manifest has been read.
    uint64_t assetSize = 0;
    // The instance state, one of PDMStateBits.
    int stateBits = PDM_STATE_IDLE;
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
