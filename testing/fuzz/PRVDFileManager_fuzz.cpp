// Fuzzes the resume meta file reader: the whole file as a download would
// find it after a crash (magic, records, headers block), read through the
// real file object, plus the record and block parsers directly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include "download/PRVDFileManager.h"
#include "download/VizFileUtils.h"
#include "platform/Settings.h"

namespace {
std::string folder;
std::string metaPath;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/prvd-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    folder = pattern;
    metaPath = folder + "/f.prvdownload.prvd";
    // The engine logger writes below this home, not into a real one.
    platform::Settings::useValues({{"users.home", folder}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::map<std::string, std::string> headers;
    PRVDFileManager::parseHeaders(input, headers);

    char record[PRVDFileManager::kRecordSize + 1] = {};
    memcpy(record, data, size < PRVDFileManager::kRecordSize ? size : PRVDFileManager::kRecordSize);
    PRVDFileManager::parseRecord(record);
    char magic[PRVDFileManager::kMagicSize + 1] = {};
    memcpy(magic, data, size < PRVDFileManager::kMagicSize ? size : PRVDFileManager::kMagicSize);
    PRVDFileManager::isMagic(magic);

    if (!vizWriteDataToFile(metaPath, input)) return 0;
    PRVDFileManager meta;
    if (!meta.open(metaPath)) return 0;
    if (meta.verifyHeader()) {
        uint32_t count = 0;
        for (uint32_t i = 0; i < 8; ++i) meta.readRecord(i, count);
        std::map<std::string, std::string> fromFile;
        meta.readMetaInfo(fromFile);
    }
    meta.close();
    return 0;
}
