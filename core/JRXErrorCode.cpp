/*
 * Translates a package-download status into the workflow's error code with one switch over the
 * named statuses.
 */
#include "core/JRXErrorCode.h"

#include "pdm/PDMStatusCodes.h"

using namespace tarvo::PackageDownloadManager;

// Only the listed statuses get specific codes. Anything else, unknown negative or positive,
// becomes 201. Example: a network-unavailable status gives 206, which the message table shows as a
// progress title.
int jrxErrorFromPdmStatus(int pdmStatusCode) {
    switch (pdmStatusCode) {
        case PDM_STATUS_SUCCESS:
            return JRX_SUCCESS;
        case PDM_STATUS_PACKAGE_INVALID:
            return JRX_ERROR_DATA_VALIDATION;
        case PDM_STATUS_HTTP_INVALID_URL:
            return JRX_ERROR_HTTP_INVALID_URL;
        case PDM_STATUS_PROXY_AUTHENTICATION_REQUIRED:
            return JRX_ERROR_PROXY_AUTHENTICATION_REQUIRED;
        case PDM_STATUS_INVALID_CONFIGURATION:
            return JRX_ERROR_INVALID_CONFIGURATION;
        case PDM_STATUS_HTTP_BYTE_RANGE_NOT_SUPPORTED:
            return JRX_ERROR_BYTE_RANGE_NOT_SUPPORTED;
        case PDM_STATUS_WRITE_PERMISSION:
            return JRX_ERROR_DOWNLOAD_WRITE_PERMISSION;
        case PDM_STATUS_OUTPUT_DISK_FULL:
            return JRX_ERROR_DOWNLOAD_DISK_FULL;
        case PDM_STATUS_SERVER_UNRESPONSIVE:
            return JRX_ERROR_SERVER_UNRESPONSIVE;
        case PDM_STATUS_NETWORK_UNAVAILABLE:
            return JRX_ERROR_NETWORK_UNAVAILABLE;
        case PDM_STATUS_DOWNLOAD_FILE_INVALID:
            return JRX_ERROR_DOWNLOAD_INVALID_FILE;
        case PDM_STATUS_FILE_HANDLING:
            return JRX_ERROR_DOWNLOAD_FILE_HANDLING;
        case PDM_STATUS_SIGNATURE_INVALID:
            return JRX_ERROR_DOWNLOAD_SIGN_CHECK;
        // A failed action maps to the install-file extraction code 46, not to the download
        // extraction code 202.
        case PDM_STATUS_ACTION_FAILED:
            return JRX_ERROR_FILE_EXTRACTION;
        default:
            return JRX_ERROR_DOWNLOAD;
    }
}
