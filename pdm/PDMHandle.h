// The one object through which a client starts, watches, resumes, cancels and
// ends one package download. It owns the download instance and forwards every
// operation to it. The client calls it from one thread; getProgress and
// getStatus return consistent copies while the download runs on the
// instance's own manager thread. No operation may be called from inside
// IPdmIntercept::notify of the same handle.
//
// Calling order a client follows: PDMLogger::set, fill a PDMInitiatorInfo,
// construct the handle, init, run (after a non-zero result of either, no
// notification follows and the state stays 8: stop instead of polling), poll
// getProgress/getStatus every 100 ms until stateBits is 2, 4 or 32, optionally
// setPreferences + resume or cancel after 2, then destroy the handle.
#pragma once

#include "download/DLEPrefStruct.h"
#include "pdm/PDMInitiatorInfo.h"
#include "pdm/PDMProgress.h"
#include "pdm/PDMStatus.h"
#include "util/Clock.h"

namespace tarvo {
namespace PackageDownloadManager {

class PDMInstance;

class PDMHandle {
public:
    // Creates the instance: state 8, progress {-1, 0, 8}, status {0, true, ""}.
    PDMHandle();
    // The same with the clock that drives the manager thread's steps and the
    // engine's waits (tests pass a quicker one).
    explicit PDMHandle(Clock& clock);
    // Cancels, waits for the manager thread and destroys the instance.
    ~PDMHandle();

    PDMHandle(const PDMHandle&) = delete;
    PDMHandle& operator=(const PDMHandle&) = delete;

    // Validates and copies the request. 0, or -10 for an invalid request.
    int init(const PDMInitiatorInfo* info);
    // Starts the download on the manager thread. 0 started; -40 not
    // initialised; 30 running or closed; -1 workflow or thread not made.
    int run();
    // Continues after state 1 or 2. 0; -40 not initialised; -1 not paused.
    int resume();
    // Stops the current download and sets state 8. 0; -40 not initialised.
    int cancel();
    // Replaces the stored preferences (used to pass new proxy credentials
    // before a resume). 0.
    int setPreferences(const DLEPrefStruct* preferences);
    // Copies the progress record. 0.
    int getProgress(PDMProgress* progress);
    // Copies the status record. 0.
    int getStatus(PDMStatus* status);

private:
    PDMInstance* instance;
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
