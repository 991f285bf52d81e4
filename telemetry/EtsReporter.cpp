/*
 * Builds and sends the bootstrapper's telemetry events through an EventTrackingClient held by one
 * lazily made EtsReporter. The download and install senders check atomic start flags, then hand an
 * event code to sendEvent. sendEvent creates the event, attaches parameters in a fixed order and
 * posts it, synchronously only for a cancelled download. The install mode is worked out while the
 * first event is built and then cached. Country code, versions and install-result XML are set by
 * the workflow beforehand and read under mutex_, while the two code-to-name tables are filled once
 * in the constructor and only read afterwards.
 */
#include "telemetry/EtsReporter.h"

#include <cstdio>

#include "core/session/JRXSessionProxy.h"
#include "core/support/WorkflowIdentifiers.h"
#include "telemetry/ETSClient.h"
#include "telemetry/EventTrackingClient.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/StringUtils.h"
#include "util/XMLParser.h"

namespace {

// Names of the install library's status codes. The numbers are sparse, so any code not listed maps
// to an empty name through lookup. Code 0's name is also what sendEvent treats as no sub code at
// all.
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

// Names of the download engine's results: zero for none, negative values for the errors.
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

// Returns the name stored for code, or an empty string when the table has no entry; for example,
// 999 in the status table gives an empty name.
std::string lookup(const std::map<int, std::string>& table, int code) {
    auto it = table.find(code);
    return it == table.end() ? std::string() : it->second;
}

}  // namespace

// The IPC reader and the workflow may both be first to ask for the reporter.
LazySingleton<EtsReporter> EtsReporter::single;

// Identity registered with the client in the constructor; the version also goes out as
// SLDC_JRX_Version on every event.
const char* const EtsReporter::kClientAppName = "sldc_client";
const char* const EtsReporter::kClientAppVersion = "4.2.0.211";
const char* const EtsReporter::kEtsPrefix = "sldc";

namespace {

// Client for reporters constructed after useClient stores it. When it is null, the constructor
// creates and owns its own client. The constructor reads it with an atomic load.
std::atomic<EventTrackingClient*> clientForNewReporters{nullptr};

// The environment whose endpoint the bootstrapper's events go to
// (production).
const int kEnvironment = 7;
// The local utilities folder of the desktop application.
const int kSkyloomUtilitiesFolder = 30;
// Sub code given to every created event; the real sub code, when there is one, travels as the
// Error_SubCode parameter instead.
const char* const kNullSubCode = "NULL_SUB_CODE";

// Event codes. sendEvent also compares against these by content to choose the extra parameters, so
// only the SLDC install codes, not the PRV_QUIL ones, get the install result attached.
const char* const kDlRetry = "SLDC_BOOTSTRAP_DL_RETRY";
const char* const kDlStart = "SLDC_BOOTSTRAP_DL_START";
const char* const kDlEnd = "SLDC_BOOTSTRAP_DL_END";
const char* const kDlFatalError = "SLDC_BOOTSTRAP_DL_FATAL_ERROR";
const char* const kInstallStart = "SLDC_BOOTSTRAP_INSTALL_START";
const char* const kInstallEnd = "SLDC_BOOTSTRAP_INSTALL_END";
const char* const kInstallFatalError = "SLDC_BOOTSTRAP_INSTALL_FATAL_ERROR";
const char* const kQuilStart = "PRV_QUIL_BOOTSTRAPPER_START";
const char* const kQuilFinish = "PRV_QUIL_BOOTSTRAPPER_FINISH";
const char* const kQuilError = "PRV_QUIL_BOOTSTRAPPER_ERROR";
const char* const kAdminPrivileges = "SLDC_BOOTSTRAP_ADMINPRIVELEGES";
const char* const kDxlDownloadError = "SLDC_BOOTSTRAP_DXL_DL_ERROR";

// Compares the texts, not the pointers, so an event code matches even when it arrives as a
// different pointer with the same characters.
bool is(const char* a, const char* b) {
    return std::string(a) == b;
}

}  // namespace

// Affects only reporters constructed afterwards; an existing instance keeps the client it was
// built with until it is destroyed.
void EtsReporter::useClient(EventTrackingClient* c) {
    clientForNewReporters.store(c);
}

// The first call constructs the reporter, which initializes the client and registers the
// descriptor before returning.
EtsReporter* EtsReporter::getInstance() {
    return single.get();
}

void EtsReporter::destroyInstance() {
    single.destroy();
}

// The logger must exist before client->initialize receives it. descriptorKey starts empty and is
// filled by registerClientAppDescriptor in the body, before any event can be sent with it.
EtsReporter::EtsReporter()
    : dxlStatusNames(makeDxlStatusNames()),
      engineErrorNames(makeEngineErrorNames()),
      logger(new quil::Logger("JRX", "", "Download", "JRX", "ETS")),
      client(clientForNewReporters.load()),
      ownsClient(false) {
    // No client was stored through useClient, so the reporter makes its own and deletes it in the
    // destructor.
    if (!client) {
        client = new EventTrackingClient;
        ownsClient = true;
    }
    client->initialize(logger, kEnvironment, nullptr, nullptr);
    client->registerClientAppDescriptor(descriptorKey, kClientAppName, kClientAppVersion, kEtsPrefix);
    // Made now so that the output file's path exists before any event.
    getBSoutputXMLfilePath(logger);
    // Starts at 64, so that value stays if utilGetCPUBitness leaves the argument unchanged. Kept
    // as text because it goes out as both OSBit and SLDC_OSBitness.
    int bits = 64;
    utilGetCPUBitness(bits);
    osBitness = utilIntToStringN(bits);
}

EtsReporter::~EtsReporter() {
    // Drains the client's sender (within its bound) before anything goes.
    client->shutdown();
    // The client is deleted only when the constructor created it. The logger goes last because the
    // client was handed it in initialize.
    if (ownsClient) delete client;
    delete logger;
}

std::string EtsReporter::getWorkflowId(quil::Logger* log, int kind) {
    return ::getWorkflowId(log, kind);
}

void EtsReporter::setSldcVersions(const std::string& onMachine, const std::string& downloading) {
    // Locked because sendEvent copies both values under the same lock, possibly on another thread.
    std::lock_guard<std::mutex> lock(mutex_);
    versionOnMachine = onMachine;
    versionDownloading = downloading;
}

void EtsReporter::setProxyCredentials(const std::string& user, const std::string& password) {
    client->setProxyCredentials(user.c_str(), password.c_str());
}

bool EtsReporter::sendDownloadRetryEvent(JRXSessionProxy* session, const std::string& errorCode) {
    // Sent only between the download start and the install start. Before the download starts, or
    // once installation has begun, it returns true without sending.
    if (!downloadStartSent.load() || installStartSent.load()) return true;
    return sendEvent(kDlRetry, session, errorCode, "", false, nullptr, "");
}

bool EtsReporter::sendDownloadStartEvent(JRXSessionProxy* session) {
    // The flag is set before sending, so it opens the download gates even when the session is null
    // and nothing goes out.
    downloadStartSent.store(true);
    return sendEvent(kDlStart, session, "", "", false, nullptr, "");
}

bool EtsReporter::sendDownloadEndEvent(JRXSessionProxy* session, const EtsDownloadDetails* record) {
    // Requires an earlier download start. record may be null, and then its four parameters are
    // left out.
    if (!downloadStartSent.load()) return true;
    return sendEvent(kDlEnd, session, "", "", false, record, "");
}

bool EtsReporter::sendDownloadFatalErrorEvent(JRXSessionProxy* session, const std::string& errorCode,
                                              const std::string& errorSubCode, bool cancelled,
                                              const EtsDownloadDetails* record) {
    // cancelled selects both the synchronous send and the SLDC_TypeCancel value.
    if (!downloadStartSent.load()) return true;
    return sendEvent(kDlFatalError, session, errorCode, errorSubCode, cancelled, record, "");
}

bool EtsReporter::sendInstallStartEvent(JRXSessionProxy* session) {
    // Opening the install gate also closes the retry gate. useQuilEventCodes picks the PRV_QUIL
    // code over the SLDC one for all three install events.
    installStartSent.store(true);
    return sendEvent(useQuilEventCodes.load() ? kQuilStart : kInstallStart, session, "", "", false, nullptr, "");
}

bool EtsReporter::sendInstallEndEvent(JRXSessionProxy* session) {
    if (!installStartSent.load()) return true;
    return sendEvent(useQuilEventCodes.load() ? kQuilFinish : kInstallEnd, session, "", "", false, nullptr, "");
}

bool EtsReporter::sendInstallFatalErrorEvent(JRXSessionProxy* session, const std::string& errorCode) {
    if (!installStartSent.load()) return true;
    return sendEvent(useQuilEventCodes.load() ? kQuilError : kInstallFatalError, session, errorCode, "", false, nullptr,
                     "");
}

bool EtsReporter::sendAdminPrivilegesSuccessEvent(JRXSessionProxy* session) {
    // Ungated. The admin value becomes the ..._ACTION_PVALUE parameter. If this is the first
    // event, a non-empty value also lets an AUTO_UPDATE run count as an update in
    // decideInstallMode.
    return sendEvent(kAdminPrivileges, session, "", "", false, nullptr, "Success");
}

bool EtsReporter::sendAdminPrivilegesFailureEvent(JRXSessionProxy* session) {
    return sendEvent(kAdminPrivileges, session, "", "", false, nullptr, "Failure");
}

bool EtsReporter::sendDXLDownloadErrorEvent(JRXSessionProxy* session, const std::string& errorCode) {
    // Ungated. The "Failure" value only takes part in the install-mode decision, since the admin
    // action parameter is added for kAdminPrivileges alone.
    return sendEvent(kDxlDownloadError, session, errorCode, "", false, nullptr, "Failure");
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

std::string EtsReporter::osVersionText() {
    // Formats the three parts from utilGetOSVersion as major.minor.patch; for example, {10, 9, 5}
    // gives "10.9.5". Parts the call leaves untouched stay 0.
    int version[3] = {0, 0, 0};
    utilGetOSVersion(version);
    std::string text =
        utilIntToStringN(version[0]) + "." + utilIntToStringN(version[1]) + "." + utilIntToStringN(version[2]);
    logger->info("osVersion Received is  %s", text.c_str());
    return text;
}

std::string EtsReporter::decideInstallMode(JRXSessionProxy* session, const std::string& adminValue) {
    // Holds mutex_ for the whole decision. When several threads build first events at once, only
    // one decides and the rest get its answer.
    std::lock_guard<std::mutex> lock(mutex_);
    // Cached after the first call, so a later session, admin value or a dxl.db created afterwards
    // changes nothing.
    if (!installMode.empty()) return installMode;
    installMode = "Fresh";
    std::string dxlDb;
    // The && chain stops at the first failing step, so a failed folder lookup and a missing file
    // both count as no database.
    const bool dxlDbFound = FileUtils::getSpecialFolderPath(kSkyloomUtilitiesFolder, dxlDb) &&
                            FileUtils::appendPathComponent(dxlDb, "dxl.db") && FileUtils::pathExists(dxlDb);
    // Any of three signs of an existing install makes this an update: the sldcUpdated option, the
    // library database, or an AUTO_UPDATE run whose event carries an admin value. Otherwise the
    // mode stays "Fresh".
    if (session->commandLine.hasKey("sldcUpdated") || dxlDbFound ||
        (session->runMode.load() == JRXRunMode::AUTO_UPDATE && !adminValue.empty())) {
        const bool autoUpdate = session->autoUpdate.load();
        logger->info("IsAutoUpdate sending in ETC event is  %d", autoUpdate ? 1 : 0);
        // autoUpdate alone splits the update cases; for example, dxl.db present with autoUpdate
        // false gives "Self-Update".
        installMode = autoUpdate ? "Auto-Update" : "Self-Update";
    }
    return installMode;
}

void EtsReporter::addProperty(const char* guid, const char* name, const std::string& value) {
    client->addProperty(guid, name, value.c_str());
}

bool EtsReporter::sendEvent(const char* eventCode, JRXSessionProxy* session, const std::string& errorCode,
                            const std::string& errorSubCode, bool cancelled, const EtsDownloadDetails* record,
                            const std::string& adminValue) {
    // With no session, nothing is created, and the install mode stays undecided for a later event.
    if (!session) return true;
    // Worked out before the event is created, but still attached last, as OSVersion.
    const std::string osVersion = osVersionText();
    char* guid = nullptr;
    client->createEvent(&guid, eventCode, kNullSubCode, session->userGuid.c_str(), nullptr, nullptr, nullptr);
    // Without an event every later call answers "no such event"; nothing is
    // sent.
    if (!guid) return true;

    // Called outside the block below because decideInstallMode takes mutex_ itself, and std::mutex
    // is not recursive.
    const std::string mode = decideInstallMode(session, adminValue);
    std::string country, onMachine, downloading;
    {
        // Copies the workflow-written fields in one locked step. This gives the event one
        // consistent set and keeps the lock out of the client calls that follow.
        std::lock_guard<std::mutex> lock(mutex_);
        country = countryCode;
        onMachine = versionOnMachine;
        downloading = versionDownloading;
    }
    const bool sldcUpdated = session->commandLine.hasKey("sldcUpdated");
    const std::string sapCode = session->productInfo.getSAPCode();
    // From here on the parameters go in a fixed order that the tests check.
    if (!sapCode.empty()) addProperty(guid, "Product_ID", sapCode);
    addProperty(guid, "OS", "mac");
    // Only an update started without the sldcUpdated option is marked "true". A repair run then
    // sets the same name again to "repair".
    if (!sldcUpdated && mode == "Self-Update") addProperty(guid, "SLDC_Install_JRXMode", "true");
    if (session->repair.load()) addProperty(guid, "SLDC_Install_JRXMode", "repair");
    addProperty(guid, "edtWorkflow", session->commandLine.hasKey("edtWorkFlow") ? "true" : "false");
    if (!country.empty()) addProperty(guid, "countryCode", country);
    addProperty(guid, "SLDC_Install_Mode", mode);
    addProperty(guid, "SLDC_JRX_Version", kClientAppVersion);
    addProperty(guid, "SLDC_Version_Downloading", downloading);
    addProperty(guid, "SLDC_Version_On_Machine", onMachine);
    addProperty(guid, "OSBit", osBitness);
    addProperty(guid, "SLDC_OSBitness", osBitness);
    addProperty(guid, "jrxSessionID", getSessionGuid());
    // Session identifiers come first; an empty one falls back to getWorkflowId for that kind.
    const std::string workflowId =
        session->workflowId.empty() ? getWorkflowId(logger, kJrxWorkflowId) : session->workflowId;
    addProperty(guid, "jrxWorkflowID", workflowId);
    addProperty(guid, "jrxInstallerWorkflowID",
                session->jrxInstallerWorkflowID.empty() ? getWorkflowId(logger, kInstallerWorkflowId)
                                                        : session->jrxInstallerWorkflowID);
    // Download figures go only on the end and fatal-error events, and only when a record was
    // given.
    const bool downloadOutcome = is(eventCode, kDlEnd) || is(eventCode, kDlFatalError);
    if (downloadOutcome && record) {
        // Percent is truncated, not rounded, and the rate is multiplied by 8 before truncation:
        // 42.9 and 1.5 give "42" and "12".
        addProperty(guid, "SLDC_DL_Complete_BefCancel", utilIntToStringN(static_cast<int>(record->downloadedPercent)));
        addProperty(guid, "SLDC_Install_Upgrade_BtnClickTime", utilIntToStringN(record->upgradeButtonClickTime));
        addProperty(guid, "QUIL_DownloadRate", utilIntToStringN(static_cast<int>(record->downloadRate * 8.0f)));
        addProperty(guid, "Error_Subcode_Download_Detail", record->downloadErrorDetail);
    }
    const char* closeReason = session->closeReason.load();
    // The close reason is loaded once and added only on the fatal error, only when it is set.
    if (is(eventCode, kDlFatalError) && closeReason) addProperty(guid, "User_Action", closeReason);
    // Matched by content against the SLDC codes only, so with useQuilEventCodes the install result
    // is not attached.
    if (is(eventCode, kInstallFatalError) || is(eventCode, kInstallEnd)) addInstallResultParams(guid);
    if (!errorCode.empty()) addProperty(guid, "Error_Code", errorCode);
    // The success status name counts as no sub code, so "DXL_STATUS_SUCCESS" never goes out as
    // Error_SubCode.
    if (!errorSubCode.empty() && errorSubCode != lookup(dxlStatusNames, 0))
        addProperty(guid, "Error_SubCode", errorSubCode);
    if (is(eventCode, kDlFatalError)) {
        addProperty(guid, "SLDC_ELEVATION_TIME", "0");
        // The helper counts as launched once its handshake succeeded.
        addProperty(guid, "SLDC_ELEVATION_ACTION", session->helperConnected.load() ? "YES" : "PRE_ELEVATION");
        addProperty(guid, "SLDC_TypeCancel", cancelled ? "TRUE" : "FALSE");
    }
    if (is(eventCode, kAdminPrivileges)) addProperty(guid, "SLDC_BOOTSTRAP_ADMINPRIVELEGES_ACTION_PVALUE", adminValue);
    logger->info("osVersion Received is  %s", osVersion.c_str());
    addProperty(guid, "OSVersion", osVersion);

    // A cancelled download is sent synchronously and every other event asynchronously. The
    // descriptor key from the constructor names the source.
    client->sendEvent(descriptorKey.c_str(), guid,
                      cancelled ? DIVOzivozuva::kEtsSendSynchronous : DIVOzivozuva::kEtsSendAsynchronous);
    logger->info("workflowIdAsParameter Received is  %s", workflowId.c_str());
    return true;
}

// Returns false when there is no XML or it does not parse, and true otherwise, even if no param
// node matched. sendEvent does not use the result.
bool EtsReporter::addInstallResultParams(const char* guid) {
    const std::string xml = getInstallResultXml();
    if (xml.empty()) return false;
    XMLParser parser;
    parser.logger = logger;
    if (!parser.initWithXMLString(xml)) return false;
    unsigned count = 0;
    // Only param elements under install_result/ets_params count, and count receives how many were
    // found.
    TVNodeList nodes = parser.getNodeListForXQuery("//install_result/ets_params/param", &count);
    if (!nodes) return true;
    for (unsigned i = 0; i < count; ++i) {
        TVNode node = parser.getNodeAtIndexFromNodeList(nodes, static_cast<int>(i));
        if (!node) continue;
        const auto attributes = parser.getAttributeMapFromNode(node);
        const auto nameIt = attributes.find("name");
        // A param without a name attribute is still added, under an empty name.
        const std::string name = nameIt == attributes.end() ? std::string() : nameIt->second;
        const auto values = parser.getMapOfNode(node);
        // The value is the first entry of the node's map, or empty when the map has none.
        const std::string value = values.empty() ? std::string() : values.begin()->second;
        addProperty(guid, name.c_str(), value);
        // An empty locked-files list gets a marker parameter added right after it.
        if (name == "LockedFilesWithProcesses" && value.empty())
            addProperty(guid, "LockedFilesWithProcesses_EMPTY_LIST", "PARSING_FAILURE");
    }
    return true;
}
