/*
 * Implements the flat interface: the library reference and the downloader handles, each handle
 * owning one FileDownloadManager built on the clock it was given. The handle's operations pass
 * straight through to the manager, so their results are the manager's own. The create and close
 * functions check their double pointers, answer DLE_ALREADY instead of overwriting a non-null
 * handle or reference, and clear the pointer after freeing it.
 */
#include "download/DLEFileDownloader.h"

#include <new>

#include "download/DLEErrorCodes.h"
#include "download/FileDownloadManager.h"
#include "download/VizLogger.h"

// The nothrow allocation leaves manager_ null instead of throwing; createFileDownloaderWithClock
// looks at manager() to catch that case.
DLEFileDownloader::DLEFileDownloader(Clock& clock) : manager_(new (std::nothrow) FileDownloadManager(clock)) {
    created_ = manager_ ? 1 : 0;
}

DLEFileDownloader::~DLEFileDownloader() {
    delete manager_;
}

int32_t DLEFileDownloader::getLastError(DLEErrorInfo* out) {
    return manager_->getLastError(out);
}
int32_t DLEFileDownloader::init(const DLEInputStruct* input) {
    return manager_->init(input);
}
int32_t DLEFileDownloader::start() {
    return manager_->start();
}
int32_t DLEFileDownloader::pause() {
    return manager_->pause();
}
int32_t DLEFileDownloader::resume() {
    return manager_->resume();
}
int32_t DLEFileDownloader::close() {
    return manager_->close();
}
int32_t DLEFileDownloader::setPreference(const DLEPrefStruct* pref) {
    return manager_->setPreference(pref);
}
int32_t DLEFileDownloader::getRemoteFileInfo(uint64_t* size, bool* rangesSupported) {
    return manager_->getRemoteFileInfo(size, rangesSupported);
}
int32_t DLEFileDownloader::addIntercept(int32_t eventId, IDleIntercept* intercept) {
    return manager_->addIntercept(eventId, intercept);
}

int32_t createLibRef(DLELibRef** ref) {
    vizGetLogger()->info("*******************start of Download****************");
    vizGetLogger()->info("VIZ Version is %s", kDLEVersion);
    if (!ref) return DLE_INVALID_PARAM;
    if (*ref) {
        vizGetLogger()->info("lib ref already initialized");
        return DLE_ALREADY;
    }
    *ref = new (std::nothrow) DLELibRef();
    return *ref ? DLE_OK : DLE_FAILED;
}

// ref is only checked for being non-null; the new handle keeps no link to it.
int32_t createFileDownloaderWithClock(DLELibRef* ref, DLEFileDownloader** downloader, Clock& clock) {
    if (!ref || !downloader) {
        vizGetLogger()->error(nullptr, "createFileDownloader: invalid param");
        return DLE_INVALID_PARAM;
    }
    if (*downloader) return DLE_ALREADY;
    DLEFileDownloader* d = new (std::nothrow) DLEFileDownloader(clock);
    // A handle whose manager could not be allocated is destroyed rather than handed out, so every
    // handle this returns has a manager.
    if (!d || !d->manager()) {
        delete d;
        *downloader = nullptr;
        vizGetLogger()->error(nullptr, "failed to create file downloader");
        return DLE_FAILED;
    }
    *downloader = d;
    return DLE_OK;
}

int32_t createFileDownloader(DLELibRef* ref, DLEFileDownloader** downloader) {
    return createFileDownloaderWithClock(ref, downloader, Clock::real());
}

int32_t closeFileDownloader(DLEFileDownloader** downloader) {
    if (!downloader || !*downloader) {
        vizGetLogger()->error(nullptr, "closeFileDownloader: invalid param");
        return DLE_INVALID_PARAM;
    }
    // close runs before delete so an unfinished download is stopped while its manager still
    // exists; close's result is returned although the handle is already gone.
    const int32_t rc = (*downloader)->close();
    delete *downloader;
    *downloader = nullptr;
    return rc;
}

int32_t closeLibRef(DLELibRef** ref) {
    vizGetLogger()->info("*******************End****************\n\n");
    vizShutdownLogger();
    if (!ref || !*ref) return DLE_INVALID_PARAM;
    delete *ref;
    *ref = nullptr;
    return DLE_OK;
}
