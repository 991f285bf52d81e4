// Status codes, handle results, state bits and notification kinds of the
// package download manager. Plain constants; no state, safe from any thread.
#pragma once

namespace tarvo {
namespace PackageDownloadManager {

// Codes held in PDMStatus::code. 0 is success; every failure is negative.
enum PDMStatusCode {
    PDM_STATUS_SUCCESS = 0,
    // The manifest or the validation data cannot be read, the manifest lacks
    // its version or assets, an asset type is unsupported, or the asset size
    // differs from the validation data.
    PDM_STATUS_PACKAGE_INVALID = -3,
    // Download failures that pass the engine's own code through.
    PDM_STATUS_HTTP_INVALID_URL = -4,
    PDM_STATUS_PROXY_AUTHENTICATION_REQUIRED = -8,
    PDM_STATUS_INVALID_CONFIGURATION = -10,
    PDM_STATUS_HTTP_BYTE_RANGE_NOT_SUPPORTED = -15,
    PDM_STATUS_WRITE_PERMISSION = -20,
    PDM_STATUS_OUTPUT_DISK_FULL = -30,
    PDM_STATUS_SERVER_UNRESPONSIVE = -45,
    PDM_STATUS_NETWORK_UNAVAILABLE = -50,
    PDM_STATUS_DOWNLOAD_FILE_INVALID = -60,
    // Engine codes -70, -80, -90 and -100 (file handling).
    PDM_STATUS_FILE_HANDLING = -190,
    // Any other engine code.
    PDM_STATUS_DOWNLOAD_FAILED = -210,
    PDM_STATUS_SIGNATURE_INVALID = -220,
    PDM_STATUS_ACTION_FAILED = -230,
    // An asset action whose type code is 0 failed.
    PDM_STATUS_ACTION_TYPE0_FAILED = -201,
};

// Results of the PDMHandle operations.
enum PDMHandleResult {
    PDM_RESULT_OK = 0,
    PDM_RESULT_FAILURE = -1,           // run: state list or thread not made; resume: not paused
    PDM_RESULT_INVALID_REQUEST = -10,  // init: the request record failed validation
    PDM_RESULT_NOT_INITIALISED = -40,  // run, resume, cancel before a successful init
    PDM_RESULT_ALREADY_RUNNING = 30,   // run while running or closed
};

// Values of PDMProgress::stateBits; one value at a time.
enum PDMStateBits {
    PDM_STATE_PAUSED_BY_CLIENT = 1,
    PDM_STATE_PAUSED_RETRYABLE = 2,
    PDM_STATE_FAILED = 4,
    PDM_STATE_IDLE = 8,  // also cancelled; the initial value
    PDM_STATE_RUNNING = 16,
    PDM_STATE_COMPLETE = 32,
};

// Initiator types of PDMInitiatorInfo::initiatorType.
enum PDMInitiatorType {
    PDM_INITIATOR_MANIFEST_URL = 0,
    PDM_INITIATOR_SINGLE_FILE = 1,
    PDM_INITIATOR_MANIFEST_DATA = 2,
};

// Kinds passed to IPdmIntercept::notify.
enum PDMNotifyKind {
    PDM_NOTIFY_PROGRESS = 0,  // payload: PDMProgress
    PDM_NOTIFY_STATUS = 1,    // payload: PDMStatus
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
