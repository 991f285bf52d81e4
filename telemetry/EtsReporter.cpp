#include "telemetry/EtsReporter.h"

#include "core/support/WorkflowIdentifiers.h"
#include "util/Logger.h"

namespace {

std::map<int, std::string> makeDxlStatusNames() {
    return {
        {0, "DXL_STATUS_SUCCESS"},
        {1, "DXL_STATUS_ERROR"},
        {2, "DXL_STATUS_INVALID_LIBRARY_REF"},
        {3, "DXL_STATUS_INVALID_ARGUMENTS"},
        {4, "DXL_STATUS_PACKAGE_NOT_GENUINE"},
        {5, "DXL_STATUS_PACKAGE_NOT_INSTALLED"},
        {21, "DXL_STATUS_INCOMPATIBLE_OS"},
        {22, "DXL_STATUS_CASE_SENSITIVE_VOLUME"},
        {23, "DXL_STATUS_INSUFFICIENT_FREE_DISK_SPACE"},
        {24, "DXL_STATUS_NO_ADMIN_PRIVILEGE"},
        {41, "DXL_STATUS_FILE_NOT_FOUND"},
        {42, "DXL_STATUS_FILE_CORRUPTED"},
        {43, "DXL_STATUS_FILE_COPY_ERROR"},
        {44, "DXL_STATUS_FILE_CREATE_ERROR"},
        {45, "DXL_STATUS_FILE_DELETE_ERROR"},
        {46, "DXL_STATUS_FILE_EXTRACTION_ERROR"},
        {47, "DXL_STATUS_FILE_SET_PERMISSIONS_ERROR"},
        {48, "DXL_STATUS_FILE_CORRUPTED_APPLICATION_XML"},
        {49, "DXL_STATUS_FILE_CORRUPTED_DXLX"},
        {50, "DXL_STATUS_FAILED_TO_BACKUP"},
        {62, "DXL_STATUS_DATABASE_INIT_ERROR"},
        {63, "DXL_STATUS_DATABASE_CLOSE_ERROR"},
        {64, "DXL_STATUS_DATABASE_DELETE_ERROR"},
        {65, "DXL_STATUS_INVALID_RELATIONSHIP_TYPE"},
        {66, "DXL_STATUS_INVALID_APPLET_TYPE"},
        {71, "DXL_STATUS_JRX_RUNNING_FROM_NETWORK_PATH"},
        {72, "DXL_STATUS_DXL_VALIDATION_FAILURE"},
        {73, "DXL_STATUS_SL_HELPER_VALIDATION_FAILURE"},
        {81, "DXL_STATUS_TARVO_INSTALLER_RUNNING"},
        {82, "DXL_STATUS_PRV_RUNNING"},
        {83, "DXL_STATUS_PRV_CLOSE_ERROR"},
        {84, "DXL_STATUS_NOTIFIER_RUNNING"},
        {85, "DXL_STATUS_NOTIFIER_CLOSE_ERROR"},
        {86, "DXL_STATUS_SLD_RUNNING"},
        {87, "DXL_STATUS_MSI_INSTALLER_RUNNING"},
        {88, "DXL_STATUS_PRVDETECTPLUGIN_LOADED"},
        {89, "DXL_STATUS_SLD_FAILED_TO_QUIT"},
        {101, "DXL_STATUS_UNINSTALL_FAILED"},
        {102, "DXL_STATUS_UNINSTALL_PARTIAL_SUCCESS"},
        {201, "DXL_STATUS_DOWNLOAD_ERROR"},
        {202, "DXL_STATUS_DOWNLOAD_EXTRACTION_ERROR"},
        {203, "DXL_STATUS_DOWNLOAD_SIGN_CHECK_ERROR"},
        {204, "DXL_STATUS_DOWNLOAD_FILE_HANDLING_ERROR"},
        {205, "DXL_STATUS_DOWNLOAD_DOWNLOAD_INVALID_FILE_ERROR"},
        {206, "DXL_STATUS_DOWNLOAD_NETWORK_UNAVAILABLE"},
        {207, "DXL_STATUS_DOWNLOAD_SERVER_UNRESPONSIVE"},
        {208, "DXL_STATUS_DOWNLOAD_OUTPUT_DISK_FULL"},
        {209, "DXL_STATUS_DOWNLOAD_WRITE_PERMISSION"},
        {210, "DXL_STATUS_DOWNLOAD_HTTP_BYTE_RANGE_NOT_SUPPORTED"},
        {211, "DXL_STATUS_DOWNLOAD_INVALID_CONFIGURATION"},
        {212, "DXL_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED"},
        {213, "DXL_STATUS_DOWNLOAD_HTTP_INVALID_URL"},
        {214, "DXL_STATUS_DOWNLOAD_DATA_VALIDATION_ERROR"},
        {215, "DXL_STATUS_DOWNLOAD_CANCELED"},
    };
}

std::map<int, std::string> makeEngineErrorNames() {
    return {
        {0, "ERROR_NONE"},
        {-4, "ERROR_HTTP_INVALID_URL"},
        {-7, "ERROR_CLIENT_AUTHENTICATION_REQUIRED"},
        {-8, "ERROR_PROXY_AUTHENTICATION_REQUIRED"},
        {-9, "ERROR_UNKNOWN"},
        {-10, "ERROR_INVALID_CONFIGURATION"},
        {-15, "ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED"},
        {-20, "ERROR_WRITE_PERMISSION"},
        {-30, "ERROR_OUTPUT_DISK_FULL"},
        {-40, "ERROR_HTTP_FAILURE"},
        {-45, "ERROR_SERVER_UNRESPONSIVE"},
        {-50, "ERROR_NETWORK_UNAVAILABLE"},
        {-55, "ERROR_BITS_SWAPPED_ON_SERVER"},
        {-60, "ERROR_DOWNLOAD_FILE_INVALID"},
        {-70, "ERROR_FILE_HANDLING"},
        {-80, "ERROR_BAD_PATH_NAME"},
        {-90, "ERROR_PATH_TOO_LONG"},
        {-100, "ERROR_RENAME_FAILED"},
    };
}

std::string lookup(const std::map<int, std::string>& table, int code) {
    auto it = table.find(code);
    return it == table.end() ? std::string() : it->second;
}

}  // namespace

std::atomic<EtsReporter*> EtsReporter::instance{nullptr};

namespace {

// Guards making and deleting the reporter. The IPC reader and the workflow
// may both be first to ask for it; without the lock each could make its own
// and one of them would be leaked along with what was set on it.
std::mutex& instanceMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

}  // namespace

EtsReporter* EtsReporter::getInstance() {
    EtsReporter* current = instance.load(std::memory_order_acquire);
    if (current) return current;
    std::lock_guard<std::mutex> lock(instanceMutex());
    current = instance.load(std::memory_order_relaxed);
    if (!current) {
        current = new EtsReporter();
        instance.store(current, std::memory_order_release);
    }
    return current;
}

void EtsReporter::destroyInstance() {
    std::lock_guard<std::mutex> lock(instanceMutex());
    delete instance.exchange(nullptr, std::memory_order_acq_rel);
}

EtsReporter::EtsReporter()
    : dxlStatusNames(makeDxlStatusNames()),
      engineErrorNames(makeEngineErrorNames()),
      logger(new quil::Logger("JRX", "", "Download", "JRX", "ETS")) {
    // Made now so that the output file's path exists before any event.
    getBSoutputXMLfilePath(logger);
}

EtsReporter::~EtsReporter() {
    delete logger;
}

std::string EtsReporter::getWorkflowId(quil::Logger* log, int kind) {
    return ::getWorkflowId(log, kind);
}

void EtsReporter::setSldcVersions(const std::string& onMachine, const std::string& downloading) {
    std::lock_guard<std::mutex> lock(mutex_);
    versionOnMachine = onMachine;
    versionDownloading = downloading;
}

void EtsReporter::setProxyCredentials(const std::string&, const std::string&) {
    // Nothing is sent, so no proxy is ever asked for them; they are not kept.
}

bool EtsReporter::sendDownloadRetryEvent(JRXSessionProxy*, const std::string&) {
    return true;
}

bool EtsReporter::sendDownloadStartEvent(JRXSessionProxy*) {
    downloadStartSent = true;
    return true;
}

bool EtsReporter::sendDownloadEndEvent(JRXSessionProxy*, const DxlProgressRecord*) {
    return true;
}

bool EtsReporter::sendDownloadFatalErrorEvent(JRXSessionProxy*, const std::string&, const std::string&, bool,
                                              const DxlProgressRecord*) {
    return true;
}

bool EtsReporter::sendInstallStartEvent(JRXSessionProxy*) {
    installStartSent = true;
    return true;
}

bool EtsReporter::sendInstallEndEvent(JRXSessionProxy*) {
    return true;
}

bool EtsReporter::sendInstallFatalErrorEvent(JRXSessionProxy*, const std::string&) {
    return true;
}

bool EtsReporter::sendAdminPrivilegesSuccessEvent(JRXSessionProxy*) {
    return true;
}

bool EtsReporter::sendAdminPrivilegesFailureEvent(JRXSessionProxy*) {
    return true;
}

bool EtsReporter::sendDXLDownloadErrorEvent(JRXSessionProxy*, const std::string&) {
    return true;
}

std::string EtsReporter::dxlStatusName(int code) const {
    return lookup(dxlStatusNames, code);
}

std::string EtsReporter::engineErrorName(int code) const {
    return lookup(engineErrorNames, code);
}

void EtsReporter::setCountryCode(const std::string& code) {
    std::lock_guard<std::mutex> lock(mutex_);
    countryCode = code;
}

std::string EtsReporter::getCountryCode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return countryCode;
}

void EtsReporter::setInstallResultXml(const std::string& xml) {
    std::lock_guard<std::mutex> lock(mutex_);
    installResultXml = xml;
}

std::string EtsReporter::getInstallResultXml() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return installResultXml;
}
