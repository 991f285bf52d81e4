// The workflow's own error codes. They share the session's single result code
// (and so the process exit code) with the install library's status codes, whose
// numbers they reuse. Plain constants and pure functions; safe from any thread.
#pragma once

enum JRXErrorCode {
    JRX_SUCCESS = 0,
    JRX_ERROR_SYSTEM_CHECK_UNAVAILABLE = 1,
    JRX_ERROR_PACKAGE_NOT_GENUINE = 4,
    JRX_ERROR_INCOMPATIBLE_OS = 21,
    JRX_ERROR_CASE_SENSITIVE_VOLUME = 22,
    JRX_ERROR_INSUFFICIENT_DISK_SPACE = 23,
    JRX_ERROR_NO_ADMIN_PRIVILEGE = 24,
    JRX_ERROR_FILE_NOT_FOUND = 41,
    JRX_ERROR_FILE_CORRUPTED = 42,
    JRX_ERROR_FILE_COPY = 43,
    JRX_ERROR_FILE_CREATE = 44,
    JRX_ERROR_FILE_DELETE = 45,
    JRX_ERROR_FILE_EXTRACTION = 46,
    JRX_ERROR_FILE_SET_PERMISSIONS = 47,
    JRX_ERROR_CORRUPTED_APPLICATION_XML = 48,
    JRX_ERROR_CORRUPTED_DXLX = 49,
    JRX_ERROR_RUNNING_FROM_NETWORK_PATH = 71,
    JRX_ERROR_DXL_VALIDATION_FAILURE = 72,
    JRX_ERROR_HELPER_VALIDATION_FAILURE = 73,
    JRX_ERROR_INSTALLER_RUNNING = 81,
    JRX_ERROR_PRV_RUNNING = 82,
    JRX_ERROR_PRV_CLOSE = 83,
    JRX_ERROR_NOTIFIER_RUNNING = 84,
    JRX_ERROR_NOTIFIER_CLOSE = 85,
    JRX_ERROR_SLD_RUNNING = 86,
    JRX_ERROR_MSI_INSTALLER_RUNNING = 87,
    JRX_ERROR_DETECT_PLUGIN_LOADED = 88,
    JRX_ERROR_DOWNLOAD = 201,
    JRX_ERROR_DOWNLOAD_EXTRACTION = 202,
    JRX_ERROR_DOWNLOAD_SIGN_CHECK = 203,
    JRX_ERROR_DOWNLOAD_FILE_HANDLING = 204,
    JRX_ERROR_DOWNLOAD_INVALID_FILE = 205,
    JRX_ERROR_NETWORK_UNAVAILABLE = 206,
    JRX_ERROR_SERVER_UNRESPONSIVE = 207,
    JRX_ERROR_DOWNLOAD_DISK_FULL = 208,
    JRX_ERROR_DOWNLOAD_WRITE_PERMISSION = 209,
    JRX_ERROR_BYTE_RANGE_NOT_SUPPORTED = 210,
    JRX_ERROR_INVALID_CONFIGURATION = 211,
    JRX_ERROR_PROXY_AUTHENTICATION_REQUIRED = 212,
    JRX_ERROR_HTTP_INVALID_URL = 213,
    JRX_ERROR_DATA_VALIDATION = 214,
    JRX_ERROR_CANCELLED = 215,
};

// The code used wherever a failure arrives without a code of its own: a report
// of code 0, and an install-library selection that fails without a download
// code. One value everywhere, so such runs never end as successes.
const int kJrxErrorWithoutCode = JRX_ERROR_DOWNLOAD;

// Maps a package-download status code to the workflow's error code:
// 0 stays 0; the known negative codes map to 203-214 and 46; any other to 201.
int jrxErrorFromPdmStatus(int pdmStatusCode);
