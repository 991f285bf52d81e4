// Callback through which a package download tells its client of progress and
// status changes. Called on the download's own manager thread while the
// instance lock is held: an implementation must not call any operation of the
// same handle from inside notify.
#pragma once

namespace tarvo {
namespace PackageDownloadManager {

class IPdmIntercept {
public:
    virtual ~IPdmIntercept() {}

    // kind points at PDM_NOTIFY_PROGRESS (payload: the instance's PDMProgress)
    // or PDM_NOTIFY_STATUS (payload: its PDMStatus); size is the payload's
    // size. The payload is valid only during the call. The result is ignored.
    virtual int notify(const int* kind, void* payload, int size) = 0;
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
