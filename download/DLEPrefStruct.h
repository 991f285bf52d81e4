// The client's preferences for one download, given inside DLEInputStruct or
// later through the downloader's setPreference. Plain data, copyable member by
// member; the engine merges it into its own DLEPreferences.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct DLEPrefStruct {
    // Use the new adaptive thread-count algorithm; also selects the thread-count bounds.
    bool useNewAdaptiveAlgorithm = false;
    // Proxy user; "DOMAIN\user" carries an account domain.
    std::string proxyUserName;
    std::string proxyPassword;
    std::string serverUserName;
    std::string serverPassword;
    // Bytes per segment (clamped to 64 KiB .. 4 MiB by the merge).
    uint32_t segmentSize = 0x200000;
    // Worker threads wanted (0: the engine's choice).
    uint32_t threadCount = 0;
    // First byte and length of a partial download (length 0: to the end).
    uint64_t filePartStart = 0;
    uint64_t filePartBytes = 0;
    // One GET for the whole file: no range probe, no resume file.
    bool singleStreamDownload = false;
    // Single-stream requests carry "Accept-Encoding: gzip".
    bool addCompressionHeader = true;
    // Extra request headers, by name.
    std::map<std::string, std::string> customHeaders;
    // HTTP 408, 429, 503 and 504 become fatal.
    bool noRetrialOnSpecificHttpErrors = false;
    // Largest Retry-After, in seconds, that is waited for.
    uint32_t maxRetryAfter = 60;
    // true: customHeaders replaces the earlier map; false: merged into it.
    bool replaceHeaders = false;
};
