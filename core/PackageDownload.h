// PackageDownload: one package download as the workflow drives it, with the
// operations of the package download manager's handle (init, run, poll,
// new preferences, resume, cancel). In a run it is the manager's handle;
// tests give a fake that writes the files a download would.
//
// Thread safety: one client thread calls it; getProgress and getStatus
// return consistent copies while the download runs on its own thread.
#pragma once

#include "download/DLEPrefStruct.h"
#include "pdm/PDMInitiatorInfo.h"
#include "pdm/PDMProgress.h"
#include "pdm/PDMStatus.h"

class PackageDownload {
public:
    virtual ~PackageDownload() {}
    // 0, or -10 for an invalid request.
    virtual int init(const tarvo::PackageDownloadManager::PDMInitiatorInfo* info) = 0;
    // 0 started; -40 not initialised; 30 running or closed; -1 not started.
    virtual int run() = 0;
    // Copies of the current records; 0.
    virtual int getProgress(tarvo::PackageDownloadManager::PDMProgress* progress) = 0;
    virtual int getStatus(tarvo::PackageDownloadManager::PDMStatus* status) = 0;
    // Replaces the download's preferences (new proxy credentials); 0.
    virtual int setPreferences(const DLEPrefStruct* preferences) = 0;
    // Continues after a pause; 0 or -1.
    virtual int resume() = 0;
    // Stops the download; 0 or -40.
    virtual int cancel() = 0;
};

// The workflow error code of a package download status code (0 stays 0).
int workflowErrorForPdmStatus(int pdmCode);
