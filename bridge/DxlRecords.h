/* The records and entry points shared by the installer and the install
 * library: the request handed to dxl_startWorkflow, the progress record the
 * library passes to the installer's callback, and the types of the library's
 * exported functions. Both sides include this one header, so the layout is
 * the natural one of the 64-bit build (pointers are 8 bytes).
 *
 * Plain C, so a library written in C can use it too. */
#ifndef JRX_BRIDGE_DXLRECORDS_H
#define JRX_BRIDGE_DXLRECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DxlProgressRecord DxlProgressRecord;

/* The installer's progress callback; called on the thread that runs
 * dxl_startWorkflow. Answers: -1 no record, 0 carry on, 2 wait and ask
 * again, 3 the user declined to quit, 4 stop the installation, 5 retry the
 * failed step (for status 212 after the proxy fields were filled). */
typedef int (*DxlProgressCallback)(DxlProgressRecord* record);

/* Kinds of a progress record. */
enum DxlProgressKind {
    DXL_KIND_REPORT = 0,
    DXL_KIND_DOWNLOAD_STARTED = 1,
    DXL_KIND_DOWNLOAD_ENDED = 2,
    DXL_KIND_DOWNLOAD_FAILED = 3,
    DXL_KIND_STATUS = 4,
    DXL_KIND_INSTALL_STARTED = 5,
    DXL_KIND_INSTALL_COMPLETE = 6,
    DXL_KIND_PACKAGE_UPDATE = 7
};

/* Answers of the progress callback. */
enum DxlCallbackAnswer {
    DXL_ANSWER_NO_RECORD = -1,
    DXL_ANSWER_CONTINUE = 0,
    DXL_ANSWER_WAIT = 2,
    DXL_ANSWER_QUIT_DECLINED = 3,
    DXL_ANSWER_STOP = 4,
    DXL_ANSWER_RETRY = 5
};

/* Statuses of dxl_startWorkflow that the installer tells apart. */
enum DxlStatus {
    DXL_STATUS_SUCCESS = 0,
    DXL_STATUS_SUCCESS_6 = 6,
    DXL_STATUS_NETWORK_UNAVAILABLE = 206,
    DXL_STATUS_PROXY_AUTH_REQUIRED = 212,
    DXL_STATUS_CANCELLED = 215
};

/* The request of dxl_startWorkflow. The texts stay valid until the call
 * returns. */
typedef struct DxlWorkflowParams {
    int32_t runMode;
    DxlProgressCallback progressCallback;
    const char* sldApplicationXml; /* the desktop application's application XML, UTF-8 */
    const char* proxyUserName;
    const char* proxyPassword; /* possibly empty */
} DxlWorkflowParams;

/* What the library reports to the callback. The credential fields are
 * written by the callback when it answers a proxy-authentication failure;
 * they stay valid until dxl_startWorkflow returns. */
struct DxlProgressRecord {
    float progress; /* percent of the library's own work */
    int32_t kind;   /* DxlProgressKind */
    float downloadedPercent;
    int32_t reserved1;   /* not read */
    int32_t reserved2;   /* not read */
    int32_t status;      /* 0 = no failure */
    uint8_t recoverable; /* the failure can be retried */
    char* proxyUserName;
    char* proxyPassword;
    float downloadRate;
    int32_t upgradeButtonClickTime;
    char* downloadErrorDetail;
    int32_t subStatus;
};

/* The library's entry points. */
typedef int (*DxlStartWorkflowFn)(const DxlWorkflowParams* params, void* out);
typedef int (*DxlGetInstallStatusFn)(char** outText);
typedef void (*DxlFreeStringFn)(char** text);
typedef int (*DxlGetInstalledPackagesInfoFn)(void* ref, char** outXml);
typedef int (*DxlCreateLibraryRefFn)(void** outRef, const char* dxlFolder);
typedef int (*DxlFreeLibraryRefFn)(void** ref);

#ifdef __cplusplus
}
#endif

#endif
