// DLEPreferences: one download's merged preferences. The client's
// DLEPrefStruct, validated and merged (segment size clamped, thread count
// bounded, empty strings keeping earlier values, headers merged or
// replaced), plus what the engine derives from the input record: target
// paths, the URL split into scheme, host, port and path, the user agent and
// the effective flags the rest of the engine consults.
//
// Thread safety: none of its own. It belongs to one download; it is changed
// only while the download is not running, and read by the engine's threads
// while it runs.
#pragma once

#include <cstdint>
#include <string>

#include "download/DLEInputStruct.h"
#include "download/DLEPrefStruct.h"
#include "download/HTTPHeader.h"

class DLEPreferences {
public:
    static constexpr uint32_t kMinSegmentSize = 0x10000;
    static constexpr uint32_t kMaxSegmentSize = 0x400000;

    // The client part at its defaults, except thread count 12 and the file part zeroed.
    DLEPreferences();

    // Merges `p` into the preferences and rebuilds the header array; true.
    bool setPreference(const DLEPrefStruct& p);
    // Fills the preferences from an input record: merge, URL split, target
    // paths, flags, user agent and referer. False when the URL is empty, no
    // file name can be had, or a given name is not a plain file name.
    bool initFromInput(const DLEInputStruct& in);
    // Splits `url` into scheme, host, port, path and file name. False for an
    // empty URL or a port that is not a number from 1 to 65535.
    bool splitUrl(const std::string& url);
    // Rebuilds the header array from the custom headers, in key order; true.
    bool buildHeaderArray();
    // The custom headers as request headers (empty when there are none).
    const HTTPHeaderArray& getHeaderArray() const { return headerArray; }

    // The merged client preferences.
    DLEPrefStruct pref;
    // The input's folder followed by "/" (empty stays empty).
    std::string targetFolder;
    // fileName followed by ".prvdownload".
    std::string tempFileName;
    std::string fileName;
    // The input URL.
    std::string serverPath;
    std::string scheme;
    std::string host;
    // The URL text after the first "/" that follows the host.
    std::string path;
    std::string userAgent = "Skyloom";
    // Stored, not sent.
    std::string referer = "Tarvo.referer";
    uint32_t port = 80;
    // 1 when the scheme is "https".
    uint32_t isHttps = 0;
    bool useResumeFile = true;
    bool adaptiveThreadCount = true;
    bool reservedFlag1 = false;
    bool reservedFlag2 = false;
    // The input's reserved flag (stored, not read).
    bool inputFlag = false;
    // Effective single-stream: asked for by the client or fallen back to.
    bool singleStream = false;
    bool startFresh = true;
    // Effective no-retrial on HTTP 408, 429, 503, 504.
    bool noRetrial = false;
    // Effective largest Retry-After waited for, in seconds.
    uint32_t maxRetryAfter = 60;
    // The input's bound on what a gzip-encoded answer inflates to (0: none).
    uint64_t maxInflatedBytes = 0;
    HTTPHeaderArray headerArray;
};
