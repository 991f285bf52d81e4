// The download engine's input record for one file, filled by its client and
// read by the downloader's init, which copies what it needs. Plain data.
#pragma once

#include <cstdint>
#include <string>

#include "download/DLEPrefStruct.h"

struct DLEInputStruct {
    // URL of the file; required.
    std::string serverFullPath;
    // Folder that receives the file; the engine appends "/" when not empty.
    std::string targetFolder;
    // Name of the file; empty: taken from the URL. While downloading the engine
    // writes to this name followed by ".prvdownload".
    std::string targetFileName;
    // Not read by the engine.
    std::string reservedString1;
    std::string reservedString2;
    // Sent as the user agent; empty means "Skyloom".
    std::string userAgent;
    // Stored, not sent; empty means "Tarvo.referer".
    std::string referer;
    // Copied into the preferences, not read.
    bool reservedFlag = false;
    DLEPrefStruct preferences;
    // Let the engine adapt its number of active threads.
    bool adaptiveThreadCount = true;
    // Keep the resume meta file beside a partial download (never for single-stream).
    bool useResumeFile = true;
    // The most bytes a gzip-encoded answer may inflate to; past it the
    // download fails for good (code -60, as a segment refused by the client).
    // 0: no bound of its own, only the room the volume has. The bytes on the
    // wire are the client's to bound (event 2).
    uint64_t maxInflatedBytes = 0;
};
