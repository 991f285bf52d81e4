// Download and reading of the applications XML: what the package service
// offers for this machine, one document for the bootstrapper ("DADAR") and
// one for the desktop application ("Skyloom").
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bridge/PRVVersionComparator.h"
#include "core/ApplicationFacade.h"
#include "core/JRXErrorCode.h"
#include "core/PackageDownload.h"
#include "core/session/JRXSessionProxy.h"
#include "core/WorkflowManager.h"
#include "pdm/assets/PDMLogger.h"
#include "platform/Settings.h"
#include "telemetry/EtsReporter.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/StringUtils.h"
#include "util/XMLParser.h"

using namespace tarvo::PackageDownloadManager;

namespace {

const char* const kApplicationsXmlName = "applications.xml";
// The package service's key, a setting with the service's own value as the
// default.
const char* const kApiKeySetting = "packageservice.api_key";
const char* const kDefaultApiKey = "KWDTN_V7_1";
// The applications XML is a few kilobytes; a document from the service far
// beyond that is neither downloaded whole nor parsed (a setting, default
// 4 MiB).
const char* const kMaxBytesSetting = "applicationxml.max_bytes";
// 4 << 20 is 4194304 bytes, the bound used both for the download and for the parse.
const int64_t kDefaultMaxBytes = int64_t(4) << 20;
// One second, waited before a new attempt when the last one ended with the network unavailable;
// the poll interval below is a tenth of that.
const unsigned kNetworkRetryPauseMicros = 1000000;
const unsigned kPollMicros = 100000;

}  // namespace

std::string packageServiceApiKey() {
    return platform::Settings::instance().getString(kApiKeySetting, kDefaultApiKey);
}

namespace {

// The setting is clamped to 0..INT64_MAX before the cast, so a negative setting reads as 0 rather
// than wrapping to a huge size.
size_t applicationXmlMaxBytes() {
    return static_cast<size_t>(
        platform::Settings::instance().getIntClamped(kMaxBytesSetting, kDefaultMaxBytes, 0, INT64_MAX));
}

}  // namespace

// Starts from the product info's service URL, or from an empty string without a session. It then
// appends the parameters in the multimap's key order, with equal keys in insertion order. The
// download's parameters give "?name=Skyloom&name=DADAR&osVersion=<os>&platform=osx10".
void WorkflowManager::resolvePackageServiceUrl(std::string& url,
                                               const std::multimap<std::string, std::string>& params) {
    JRXSessionProxy* session = getSessionProxy();
    url = session ? session->productInfo.getPackageServiceUrl() : std::string();
    bool first = true;
    // A multimap keeps every value of a repeated key, in the order given.
    for (const auto& param : params) {
        url += first ? "?" : "&";
        first = false;
        url += param.first + "=" + param.second;
    }
    logAt(quil::LEVEL_INFO, "The resolved URL for package service is %s", url.c_str());
}

bool WorkflowManager::downloadApplicationXml() {
    JRXSessionProxy* session = getSessionProxy();
    if (!session) return false;
    // A retry after a network failure waits a second first, so the next attempt does not start at
    // once.
    if (session->exitCode == JRX_ERROR_NETWORK_UNAVAILABLE) pause(kNetworkRetryPauseMicros);

    std::multimap<std::string, std::string> params;
    params.insert({"name", "Skyloom"});
    params.insert({"name", "DADAR"});
    params.insert({"platform", "osx10"});
    int osVersion[3] = {0, 0, 0};
    utilGetOSVersion(osVersion);
    std::string osText;
    utilVersionToString(osVersion, osText);
    params.insert({"osVersion", osText});

    PDMLogger::instance()->set(pdmLogger, "PDM");

    PDMInitiatorInfo info;
    info.initiatorType = PDM_INITIATOR_SINGLE_FILE;
    resolvePackageServiceUrl(info.initiatorUrl, params);
    info.operationUrl = session->tempWorkFolder;
    info.fileName = kApplicationsXmlName;
    // The download stops where the parse would refuse the document anyway
    // (a bound of 0 would mean none).
    info.maxFileBytes = std::max<uint64_t>(applicationXmlMaxBytes(), 1);
    info.validateSignature = false;
    info.intercept = this;
    const std::string proxyUser = session->proxyUserName.get();
    if (!proxyUser.empty()) {
        info.preferences.proxyUserName = proxyUser;
        info.preferences.proxyPassword = session->proxyPassword.get();
    }
    info.preferences.singleStreamDownload = true;
    info.preferences.customHeaders["x-api-key"] = packageServiceApiKey();

    // The old file is removed before the download, so a document left by an earlier run is never
    // read as this run's result.
    const std::string path = session->downloadedApplicationXmlPath();
    session->applicationXmlPath = path;
    FileUtils::removeFile(path);

    std::unique_ptr<PackageDownload> download = createPackageDownload();
    // A download that cannot start never leaves its idle state: waiting for
    // it would never end.
    bool started = download->init(&info) == 0 && download->run() == 0;
    int endState = PDM_STATE_IDLE;
    bool quit = false;
    if (started) {
        // Tells the idle state before the start apart from the idle state after a cancel; only the
        // second ends the loop.
        bool seenActive = false;
        for (;;) {
            PDMProgress progress;
            PDMStatus status;
            download->getProgress(&progress);
            download->getStatus(&status);
            endState = progress.stateBits;
            if (endState == PDM_STATE_PAUSED_RETRYABLE || endState == PDM_STATE_FAILED ||
                endState == PDM_STATE_COMPLETE)
                break;
            // Back in the idle state after it ran: cancelled.
            if (endState == PDM_STATE_IDLE && seenActive) break;
            if (endState != PDM_STATE_IDLE) seenActive = true;
            // The window's close box and Quit are answered while the
            // download runs, not once it has ended.
            if (quitRequestedDuringDownload()) {
                download->cancel();
                quit = true;
                break;
            }
            pause(kPollMicros);
        }
        pause(kPollMicros);
    }
    if (quit) return false;
    // Preset to code 0, so a status that is not filled in counts as no failure code and is handled
    // by the check below.
    PDMStatus status(0, true, "");
    download->getStatus(&status);
    download.reset();

    // Success needs both a zero status and the complete state; a zero status after a cancel or a
    // failed start is not enough.
    if (status.code == 0 && endState == PDM_STATE_COMPLETE) {
        session->workflowState = WorkflowState::READ_APPLICATION_XML;
        return true;
    }
    // Not started or cancelled without a failure code: still a failure.
    const int mapped = status.code == 0 ? JRX_ERROR_DOWNLOAD : workflowErrorForPdmStatus(status.code);
    const bool retryable = status.code == 0 ? false : status.retryable;
    logAt(quil::LEVEL_ERROR, "Failed to download Application.xml. DXL Error Code: %d", mapped);
    reportError(mapped, retryable, retryable);
    return false;
}

// Fills applicationXml and sldApplicationXml from the downloaded document. Product media never
// parses. ESD mode expects a single application document and accepts only Skyloom. Other modes
// expect an applications document with exactly two applications, each copied out with the cdn
// element and stored by name.
bool WorkflowManager::parseApplicationsXml(const std::string& path) {
    JRXSessionProxy* session = getSessionProxy();
    if (!session) return false;
    logAt(quil::LEVEL_TRACE, "Parsing applications xml recieved from server");
    const int mode = session->runMode;
    if (mode == JRXRunMode::PRODUCT_MEDIA) return false;

    // The file is opened once and read through that descriptor: what was
    // checked is what is parsed, whatever happens to the path meanwhile.
    std::string why;
    const int fd = session->openApplicationXml(path, &why);
    if (fd < 0) {
        logAt(quil::LEVEL_ERROR, "The application XML at %s is not read: %s", path.c_str(), why.c_str());
        logAt(quil::LEVEL_ERROR, "Invalid/corrupt application info xml recieved from server");
        return false;
    }
    XMLParser whole;
    whole.logger = logger;
    // The parse reads at most the configured bound from the open descriptor; the descriptor is
    // closed right after, whether loading succeeded or not.
    const bool loaded = whole.initWithXMLDescriptor(fd, path, applicationXmlMaxBytes());
    ::close(fd);

    if (mode == JRXRunMode::ESD) {
        XMLParser& parser = whole;
        if (!loaded) {
            logAt(quil::LEVEL_ERROR, "Invalid/corrupt application info xml recieved from server");
            return false;
        }
        std::string name;
        if (!parser.stringValueForXQuery("/application/name", name)) {
            logAt(quil::LEVEL_ERROR, "Application name tag not found in application xml");
            return false;
        }
        // In ESD mode another application's name is rejected without a log line, and
        // applicationXml is left as it was.
        if (name != "Skyloom") return false;
        std::string text;
        if (!parser.getXMLString(text)) {
            logAt(quil::LEVEL_ERROR, "Error in getting XML string of application node");
            return false;
        }
        sldApplicationXml = text;
        return true;
    }

    if (!loaded) {
        logAt(quil::LEVEL_ERROR, "Invalid/corrupt application info xml recieved from server");
        return false;
    }
    // The cdn element is copied into each application document.
    std::string cdnText;
    TVNode cdn = whole.getNodeForXQuery("/applications/cdn");
    // If the cdn element cannot be serialised, the text is cleared and the applications are stored
    // without it rather than failing the parse.
    if (cdn && !whole.getNodeXMLStringOfNode(cdn, cdnText)) cdnText.clear();

    unsigned count = 0;
    TVNodeList list = whole.getNodeListForXQuery("/applications/application", &count);
    // Exactly two nodes are required; a count of 1 or 3 fails even when DADAR and Skyloom are
    // among them.
    if (!list || count != 2) {
        logAt(quil::LEVEL_ERROR, "Invalid number of application nodes in application info xml: %d",
              static_cast<int>(count));
        return false;
    }
    for (unsigned i = 0; i < count; ++i) {
        TVNode node = whole.getNodeAtIndexFromNodeList(list, static_cast<int>(i));
        std::string text;
        if (!node || !whole.getNodeXMLStringOfNode(node, text)) {
            logAt(quil::LEVEL_ERROR, "Error in getting XML string of application node");
            return false;
        }
        XMLParser application;
        if (!application.initWithXMLString(text)) {
            logAt(quil::LEVEL_ERROR, "Invalid/corrupt application xml");
            return false;
        }
        TVNode root = nullptr;
        application.getRootNode(&root);
        XMLParser cdnCopy;
        // text is replaced only when the cdn copy was added, so a failed copy leaves the
        // application's own text in use.
        if (!cdnText.empty() && root && cdnCopy.initWithXMLString(cdnText)) {
            TVNode cdnRoot = nullptr;
            if (cdnCopy.getRootNode(&cdnRoot) && cdnRoot && application.addChildToNode(cdnRoot, root))
                application.getXMLString(text);
        }
        std::string name;
        if (!application.stringValueForXQuery("/application/name", name)) {
            logAt(quil::LEVEL_ERROR, "Application name tag not found in application xml");
            return false;
        }
        if (name == "DADAR") {
            std::shared_ptr<XMLParser> parsed = std::make_shared<XMLParser>();
            if (!parsed->initWithXMLString(text)) {
                logAt(quil::LEVEL_ERROR, "Invalid/corrupt application xml for DADAR");
                return false;
            }
            applicationXml = parsed;
        } else if (name == "Skyloom") {
            // Skyloom's stored text also gets a manifestUrl element from the product info, added
            // after the cdn copy, so it carries both.
            if (root) application.addChildToNode("manifestUrl", session->productInfo.getPrvUrl(), root);
            std::string sldText;
            if (application.getXMLString(sldText)) sldApplicationXml = sldText;
        }
    }

    // Both documents must be present: two DADAR nodes, or an unknown name in place of one, fail
    // here. The country code goes to telemetry only on success.
    if (applicationXml && applicationXml->isInitialized() && !sldApplicationXml.empty()) {
        std::string countryCode;
        if (whole.stringValueForXQuery("/applications/metaData/countryCode", countryCode) && !countryCode.empty()) {
            EtsReporter::getInstance()->setCountryCode(countryCode);
            logAt(quil::LEVEL_TRACE, "countryCode: %s found in applicationXML", countryCode.c_str());
        } else {
            logAt(quil::LEVEL_TRACE, "No countryCode found in applicationXML");
        }
        logAt(quil::LEVEL_TRACE, "Parsing of applications xml recieved from server successful");
        return true;
    }
    logAt(quil::LEVEL_ERROR, "DADAR or Skyloom application info not present");
    return false;
}

// Reads the installed HSV version from the Hearthset installed-packages XML and reports it,
// together with the version offered in sldApplicationXml. Returns whether the package records were
// read, and false as well when the offered document cannot be parsed.
bool WorkflowManager::readSldVersions() {
    std::string folder;
    std::string installed;
    bool recordsRead = false;
    std::string xml;
    if (getSpecialFolder(kSpecialFolderHearthset, folder) && getInstalledPackagesXml(folder, false, xml)) {
        PRVVersionComparator local;
        // An injected comparator is used when set; otherwise a local one reads the records.
        PRVVersionComparator* reader = comparator ? comparator : &local;
        PRVPackageMap packages;
        recordsRead = reader->loadInstalledPackages(xml, false, packages);
        auto hsv = packages.find("HSV");
        if (recordsRead && hsv != packages.end() && hsv->second) installed = hsv->second->getVersion();
        // The map holds owned raw pointers; every entry is deleted here, so the version must be
        // copied out before this loop.
        for (auto& entry : packages) delete entry.second;
    }
    if (!installed.empty()) ApplicationFacade::getInstance()->setInstalledSldVersion(installed);

    if (!sldApplicationXml.empty()) {
        XMLParser parser;
        if (!parser.initWithXMLString(sldApplicationXml)) {
            logAt(quil::LEVEL_ERROR, "Invalid or corrupt application xml");
            return false;
        }
        std::string offered;
        // The result is not checked: a document without a version reports an empty offered
        // version.
        parser.stringValueForXQuery("/application/version", offered);
        EtsReporter::getInstance()->setSldcVersions(installed, offered);
    }
    return recordsRead;
}
