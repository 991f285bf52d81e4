/*
 * Holds the message literals and the switch that picks one for a result code. Each literal is a
 * key and default text joined by '=', and any @#<...>@# placeholder is returned unfilled.
 * errorMessageFor groups codes that share a text into one case. Most cases go through the local
 * helper message, while code 0, 206 and recoverable 212 build the other display kinds directly.
 * Any code not listed, negative ones included, falls to the generic failure text.
 */
#include "core/ErrorMessages.h"

// Exported through the header. Its text starts with a blank, which parts it from the message it is
// appended to.
const char* const kErrorCodeSuffixLiteral = "$$$/JRX/ErrorMessage= (Error code: @#<error string>@#)";
// errorMessageFor never returns these labels; it gives ProxySheet a null literal, and the sheet
// uses these instead.
const char* const kAuthProxyErrorLabelLiteral =
    "$$$/JRX/AuthProxyErrorLabel=Please provide your proxy server username and password";
const char* const kAuthProxyUsernameLabelLiteral = "$$$/JRX/AuthProxyUsernameLabel=Username";
const char* const kAuthProxyPasswordLabelLiteral = "$$$/JRX/AuthProxyPasswordLabel=Password";

namespace {

// These have internal linkage and reach callers only as the pointer in a returned entry. Being
// string literals, they stay valid for the program's life.
const char* const kKQVFailed =
    "$$$/JRX/KQVFailed=There seems to be a problem with the downloaded file(s). For troubleshooting tips, "
    "please visit our customer support page.";
const char* const kOSReqNotMet =
    "$$$/JRX/OSReqNotMet=OS does not meet the minimum system requirements for this installer. "
    "@#<version string>@# is the minimum required for installation.";
const char* const kVolumeCaseSensitive =
    "$$$/JRX/VolumeCaseSensitive=Installation on case-sensitive volumes is not supported. Please choose a "
    "different volume for installation.";
const char* const kErrorDiskSpace =
    "$$$/JRX/ErrorDiskSpace=Insufficient hard disk space. Please free up some more space and try again.";
const char* const kAdminError =
    "$$$/JRX/AdminError=Administrator privileges are required to continue with the installation.";
const char* const kFileAccessErrorInstall =
    "$$$/JRX/FileAccessErrorInstall=Installer was unable to access a critical file/directory. Please try "
    "installing again.";
const char* const kFileCopyErrorInstall =
    "$$$/JRX/FileCopyErrorInstall=Installer was unable to copy a critical file/directory. Please try "
    "installing again.";
const char* const kFileCreateErrorInstall =
    "$$$/JRX/FileCreateErrorInstall=Installer was unable to create a critical file/directory. Please try "
    "installing again.";
const char* const kNetworkLocationError =
    "$$$/JRX/NetworkLocationError=This application cannot be run from a network drive. Please copy it to a "
    "local folder and re-launch it.";
const char* const kAnotherMSIRunning =
    "$$$/JRX/AnotherMSIRunning=Another installer is currently running, which must be closed before installing "
    "this product. Please close other installers.";
const char* const kWaitOrCloseOtherInstances =
    "$$$/JRX/WaitOrCloseOtherInstances=Pravik is currently running, which must be closed before installing "
    "this product. Please close or wait for it to complete.";
const char* const kWaitOrCloseOtherInstancesNotifier =
    "$$$/JRX/WaitOrCloseOtherInstancesNotifier=Pravik Notifier is currently running, which must be closed "
    "before installing this product. Please close or wait for it to complete.";
const char* const kWaitOrCloseOtherInstancesSLDC =
    "$$$/JRX/WaitOrCloseOtherInstancesSLDC=Another version of Skyloom desktop is currently running.To "
    "continue, please quit that instance and click retry.";
const char* const kTarvoDetecPluginLoaded =
    "$$$/JRX/TarvoDetecPluginLoaded=Please close Internet Browsers and relaunch Skyloom desktop installer to "
    "complete your update";
const char* const kErrorDownloadError =
    "$$$/JRX/ErrorDownloadError=There seems to be a problem with the download process. For troubleshooting "
    "tips, please visit our customer support page.";
const char* const kZSDXLExtractionError =
    "$$$/JRX/ZSDXLExtractionError=There seems to be a problem in extracting files. It could be because there "
    "is no space on the disk. For additional troubleshooting tips, please visit our customer support page.";
const char* const kFileAccessError =
    "$$$/JRX/FileAccessError=There seems to be a problem accessing a critical file/directory during "
    "download. For troubleshooting tips, please visit our customer support page.";
const char* const kNetworkUnavailable = "$$$/JRX/NetworkUnavailable=Please connect to internet, then try again.";
const char* const kDownloadServerErr =
    "$$$/JRX/DownloadServerErr=The server is currently not responding. Please try after some time.";
const char* const kDownloadDiskSpaceErr =
    "$$$/JRX/DownloadDiskSpaceErr=There seems to be a problem with the download due to limited disk space. "
    "For troubleshooting tips, please visit our customer support page.";
const char* const kDownloadPermisionErr =
    "$$$/JRX/DownloadPermisionErr=You do not have permission to download a file on this system.";
const char* const kDownloadResumableErr =
    "$$$/JRX/DownloadResumableErr=Download cannot proceed without successful proxy authentication. Please "
    "provide valid proxy credentials  to continue.";
const char* const kPRVInstallFailedSLDC = "$$$/JRX/PRVInstallFailedSLDC=Skyloom desktop failed to install.";

// Builds a Message entry. Every case except 0, 206 and recoverable 212 goes through here, so only
// those three yield another display kind.
ErrorMessageEntry message(const char* literal, bool link) {
    return ErrorMessageEntry{ErrorDisplay::Message, literal, link};
}

}  // namespace

// Codes with the same text share one return. recoverable is read only in case 212, so for every
// other code both values give the same entry. Example: 208 gives the download-disk-space text with
// the support link, and 209 gives the permission text without it.
ErrorMessageEntry errorMessageFor(int code, bool recoverable) {
    switch (code) {
        case 0:
            // The literal is null here, so callers must check display before using literal.
            return ErrorMessageEntry{ErrorDisplay::None, nullptr, false};
        case 4:
        case 72:
        case 73:
        case 203:
        case 205:
        case 214:
            // The workflow validation codes 4, 72 and 73 and the download codes 203, 205 and 214
            // share one text, and all offer the link.
            return message(kKQVFailed, true);
        case 21:
            return message(kOSReqNotMet, false);
        case 22:
            return message(kVolumeCaseSensitive, false);
        case 23:
            return message(kErrorDiskSpace, false);
        case 24:
            return message(kAdminError, false);
        case 41:
        case 42:
        case 45:
        case 46:
        case 47:
        case 48:
        case 49:
            // Every install file failure except copy (43) and create (44) shares this text. 46 is
            // also where a failed package action lands after jrxErrorFromPdmStatus.
            return message(kFileAccessErrorInstall, false);
        case 43:
            return message(kFileCopyErrorInstall, false);
        case 44:
            return message(kFileCreateErrorInstall, false);
        case 71:
            return message(kNetworkLocationError, false);
        case 81:
        case 87:
            return message(kAnotherMSIRunning, false);
        case 82:
        case 83:
            return message(kWaitOrCloseOtherInstances, false);
        case 84:
        case 85:
            return message(kWaitOrCloseOtherInstancesNotifier, false);
        case 86:
            return message(kWaitOrCloseOtherInstancesSLDC, false);
        case 88:
            return message(kTarvoDetecPluginLoaded, false);
        case 201:
        case 210:
        case 211:
        case 213:
            return message(kErrorDownloadError, true);
        case 202:
            return message(kZSDXLExtractionError, true);
        case 204:
            return message(kFileAccessError, true);
        case 206:
            // The only code whose text replaces the progress title. Whatever recoverable says, it
            // has no link.
            return ErrorMessageEntry{ErrorDisplay::ProgressTitle, kNetworkUnavailable, false};
        case 207:
            return message(kDownloadServerErr, false);
        case 208:
            return message(kDownloadDiskSpaceErr, true);
        case 209:
            return message(kDownloadPermisionErr, false);
        case 212:
            // A recoverable proxy failure asks for credentials. Once it is not recoverable, it
            // ends with the proxy message and no link.
            if (recoverable) return ErrorMessageEntry{ErrorDisplay::ProxySheet, nullptr, false};
            return message(kDownloadResumableErr, false);
        default:
            // Covers 1, 20, 200, 215, negatives and every other unlisted code, with no support
            // link.
            return message(kPRVInstallFailedSLDC, false);
    }
}
