/*
 * Holds the engine's working preferences and builds them from the client's input record.
 * initFromInput first merges the preference record through setPreference, then splits the URL into
 * scheme, host, port, path and file name, and finally applies the client's target name, folder and
 * flags. setPreference can be called again later and merges into the values already held.
 * headerArray is rebuilt from customHeaders on every merge.
 */
#include "download/DLEPreferences.h"

#include "download/VizFileUtils.h"
#include "download/VizLogger.h"
#include "util/Logger.h"

// 12 threads stand in until a preference brings an accepted count; 0 is never taken as a count.
DLEPreferences::DLEPreferences() {
    pref.threadCount = 12;
    pref.filePartStart = 0;
    pref.filePartBytes = 0;
}

bool DLEPreferences::setPreference(const DLEPrefStruct& p) {
    // A segment size below kMinSegmentSize, including 0, is raised to the minimum, one above
    // kMaxSegmentSize is lowered to the maximum, and anything in between is taken as given.
    if (p.segmentSize < kMinSegmentSize) {
        vizGetLogger()->trace(
            "preference segment size (%d) is less than the minimum value and hence setting the "
            "minimum value (%d) now",
            static_cast<int>(p.segmentSize), static_cast<int>(kMinSegmentSize));
        pref.segmentSize = kMinSegmentSize;
    } else if (p.segmentSize > kMaxSegmentSize) {
        vizGetLogger()->trace(
            "preference segment size (%d) is more than the maximum value and hence setting the "
            "maximum value (%d) now",
            static_cast<int>(p.segmentSize), static_cast<int>(kMaxSegmentSize));
        pref.segmentSize = kMaxSegmentSize;
    } else {
        pref.segmentSize = p.segmentSize;
    }

    pref.useNewAdaptiveAlgorithm = p.useNewAdaptiveAlgorithm;
    // With the new algorithm a count of 1 to 50 is taken and anything else becomes 40; otherwise
    // only 1 to 15 is taken and anything else keeps the current value, so 20 leaves 12.
    if (p.useNewAdaptiveAlgorithm) {
        vizGetLogger()->info("Using New Adaptive Algorithm");
        pref.threadCount = (p.threadCount >= 1 && p.threadCount <= 50) ? p.threadCount : 40;
    } else if (p.threadCount >= 1 && p.threadCount <= 15) {
        pref.threadCount = p.threadCount;
    }

    // Empty credentials leave earlier ones in place, so a later merge cannot clear a user name or
    // password.
    if (!p.proxyUserName.empty()) pref.proxyUserName = p.proxyUserName;
    if (!p.proxyPassword.empty()) pref.proxyPassword = p.proxyPassword;
    if (!p.serverUserName.empty()) pref.serverUserName = p.serverUserName;
    if (!p.serverPassword.empty()) pref.serverPassword = p.serverPassword;

    // These fields are overwritten on every merge, so a later setPreference has to repeat them or
    // they return to the record's defaults.
    pref.filePartStart = p.filePartStart;
    pref.filePartBytes = p.filePartBytes;
    pref.singleStreamDownload = p.singleStreamDownload;
    pref.addCompressionHeader = p.addCompressionHeader;
    pref.noRetrialOnSpecificHttpErrors = p.noRetrialOnSpecificHttpErrors;
    pref.maxRetryAfter = p.maxRetryAfter;

    // Merging keeps earlier headers and overwrites those with the same name: {A:1,B:2} merged with
    // {B:3} gives {A:1,B:3}, while replacing gives {B:3}.
    if (p.replaceHeaders) {
        pref.customHeaders = p.customHeaders;
    } else {
        for (const auto& entry : p.customHeaders) pref.customHeaders[entry.first] = entry.second;
    }
    buildHeaderArray();
    return true;
}

bool DLEPreferences::buildHeaderArray() {
    headerArray.clear();
    for (const auto& entry : pref.customHeaders) headerArray.emplace_back(entry.first, entry.second);
    return true;
}

bool DLEPreferences::splitUrl(const std::string& url) {
    if (url.empty()) {
        vizGetLogger()->error(nullptr, "ERROR: serverfullpath is empty in input structure of DLE");
        return false;
    }
    std::string rest = url;
    std::string::size_type sep = url.find("://");
    if (sep == std::string::npos) {
        scheme.clear();
    } else {
        scheme = url.substr(0, sep);
        rest = url.substr(sep + 3);
    }
    std::string hostPart;
    std::string::size_type slash = rest.find('/');
    if (slash == std::string::npos) {
        hostPart = rest;
        path.clear();
    } else {
        hostPart = rest.substr(0, slash);
        path = rest.substr(slash + 1);
    }
    std::string portText;
    std::string::size_type colon = hostPart.rfind(':');
    // A bracketed address literal keeps its own colons.
    const std::string::size_type bracket = hostPart.rfind(']');
    // For "[::1]:8080" the last colon follows the ']' and marks the port; for "[::1]" it lies
    // inside the brackets and is ignored, leaving the default port.
    if (bracket != std::string::npos && colon != std::string::npos && colon < bracket) colon = std::string::npos;
    if (colon != std::string::npos) {
        portText = hostPart.substr(colon + 1);
        hostPart.erase(colon);
    }
    host = hostPart;
    std::string::size_type last = path.rfind('/');
    fileName = last == std::string::npos ? path : path.substr(last + 1);
    tempFileName = fileName + ".prvdownload";
    // Only the exact lower-case scheme "https" selects TLS and port 443; any other scheme, or
    // none, gets 80.
    isHttps = scheme == "https" ? 1 : 0;
    port = isHttps ? 443 : 80;
    if (colon != std::string::npos) {
        uint64_t value = 0;
        // The port must be 1 to 5 digits with a value from 1 to 65535, so "h:", "h:0" and
        // "h:70000" all fail the split.
        bool digits = !portText.empty() && portText.size() <= 5 &&
                      vizParseUInt64(portText.data(), static_cast<uint32_t>(portText.size()), value);
        if (!digits || value < 1 || value > 65535) {
            vizGetLogger()->error(nullptr, "invalid port in the url passed to VIZ - %s", url.c_str());
            return false;
        }
        port = static_cast<uint32_t>(value);
    }
    return true;
}

bool DLEPreferences::initFromInput(const DLEInputStruct& in) {
    // Preferences are merged before the URL is checked, so they are applied even when init then
    // fails.
    setPreference(in.preferences);
    if (!splitUrl(in.serverFullPath)) return false;
    // The name becomes a path inside the target folder: it has to be one
    // plain component, whether it comes from the URL or from the client.
    if (!in.targetFileName.empty()) {
        // When the client gives a name, that name is checked; otherwise the last path segment from
        // the URL is checked.
        if (!vizIsPlainFileName(in.targetFileName)) {
            vizGetLogger()->error(nullptr, "target file name passed to VIZ is not a plain file name - %s",
                                  in.targetFileName.c_str());
            return false;
        }
    } else if (!vizIsPlainFileName(fileName)) {
        vizGetLogger()->error(
            nullptr, "target file name is not specified and no file name is detected in the url passed to VIZ - %s",
            in.serverFullPath.c_str());
        return false;
    }
    serverPath = in.serverFullPath;
    // "/dl" becomes "/dl/" so the file name can be appended directly; an empty folder stays empty.
    targetFolder = in.targetFolder.empty() ? std::string() : in.targetFolder + "/";
    if (!in.targetFileName.empty()) {
        fileName = in.targetFileName;
        tempFileName = fileName + ".prvdownload";
    }
    useResumeFile = in.useResumeFile;
    adaptiveThreadCount = in.adaptiveThreadCount;
    maxInflatedBytes = in.maxInflatedBytes;
    inputFlag = in.reservedFlag;
    userAgent = in.userAgent.empty() ? std::string("Skyloom") : in.userAgent;
    referer = in.referer.empty() ? std::string("Tarvo.referer") : in.referer;
    return true;
}
