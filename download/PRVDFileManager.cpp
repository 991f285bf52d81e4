/*
 * Reads and writes the resume meta file through an OutputFile. The file holds a fixed-width magic,
 * then one 21-byte decimal record per segment, then a headers block of key/value entries, each
 * placed at an offset computed by recordOffset. open must succeed first: every read or write
 * checks initialised_ and otherwise logs and returns false. A file failure is copied into the
 * error flag, number and message fields, which keep whatever the last failing call reported.
 * deleteMetaFile and reset close the file before touching it on disk, and reset reopens the same
 * path afterwards.
 */
#include "download/PRVDFileManager.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "download/VizFileUtils.h"
#include "download/VizLogger.h"
#include "util/Logger.h"

// The clock is passed only to the file object; the manager keeps no time of its own.
PRVDFileManager::PRVDFileManager(Clock& clock) : file_(clock) {}

PRVDFileManager::~PRVDFileManager() {
    // close is a no-op when the file is not open, so a manager that never opened, or was already
    // closed, is destroyed without touching the file.
    close();
}

// Copies the file object's last error into the manager's own fields so callers can still read it
// after the call has returned; a nonzero hasError becomes true.
void PRVDFileManager::copyFileError() {
    FileErrorInfo info;
    file_.getErrorInfo(info);
    errorFlag_ = info.hasError != 0;
    errorNumber_ = info.errorCode;
    errorMessage_ = info.errorMessage;
}

bool PRVDFileManager::open(const std::string& path) {
    // A second open is a no-op even with another path: the first path and descriptor stay.
    if (initialised_) return true;
    if (!file_.open(path)) {
        copyFileError();
        vizGetLogger()->error(nullptr, "Failed to initialize the prvd file");
        return false;
    }
    // The file keeps the download's URL: whoever created it, only its owner reads it.
    if (!file_.restrictToOwner()) vizGetLogger()->warn(nullptr, "failed to restrict the access of the prvd file");
    // path_ is stored only after a successful open, so deleteMetaFile and reset act on the last
    // path that opened; a failed restrictToOwner still leaves the file open and usable.
    path_ = path;
    initialised_ = true;
    return true;
}

void PRVDFileManager::close() {
    if (!initialised_) return;
    if (!file_.close()) copyFileError();
    initialised_ = false;
}

bool PRVDFileManager::writeHeader() {
    if (!initialised_) {
        vizGetLogger()->warn(nullptr, "writePRVDMetaInfoString: unintialized. Invalid params");
        return false;
    }
    // Room for the 18 magic bytes, a line feed and snprintf's terminator. Only kMagicSize + 1 = 19
    // bytes are written, so the line feed lands at offset 18, where record 0 starts and later
    // overwrites it.
    char text[kMagicSize + 2];
    snprintf(text, sizeof text, "%s\n", kMagic);
    if (!file_.writeAt(0, text, kMagicSize + 1)) {
        copyFileError();
        return false;
    }
    return true;
}

bool PRVDFileManager::verifyHeader() {
    if (!initialised_) {
        vizGetLogger()->warn(nullptr, "PRVDFileManager: unintialized. Invalid params");
        return false;
    }
    // Zeroed and terminated before it is scanned: a short file reads as NULs.
    char text[kMagicSize + 1] = {};
    if (!file_.readAt(0, text, kMagicSize)) {
        copyFileError();
        return false;
    }
    return isMagic(text);
}

bool PRVDFileManager::isMagic(const char* text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t start = 0;
    while (start < kMagicSize && blank(text[start])) ++start;
    // The word ends at the first blank or NUL, or at kMagicSize, so bytes past the window never
    // count. A 17-byte magic followed by a NUL gives a 17-character word and fails.
    size_t end = start;
    while (end < kMagicSize && text[end] != '\0' && !blank(text[end])) ++end;
    return std::string(text + start, end - start) == kMagic;
}

bool PRVDFileManager::writeRecord(uint32_t index, uint32_t byteCount) {
    if (!initialised_) {
        vizGetLogger()->info("PRVDFileManager: unintialized. Invalid params");
        return false;
    }
    // "%20lu\n" right-aligns the count in 20 columns and adds a line feed, exactly kRecordSize =
    // 21 bytes: 1048576 becomes 13 blanks, 7 digits and a line feed. A 32-bit count has at most
    // ten digits, so it always fits the field.
    snprintf(record_, sizeof record_, "%20lu\n", static_cast<unsigned long>(byteCount));
    // Each record has a fixed place: index 2 starts at 18 + 21 * 2 = 60.
    if (!file_.writeAt(recordOffset(index), record_, kRecordSize)) {
        copyFileError();
        return false;
    }
    return true;
}

bool PRVDFileManager::readRecord(uint32_t index, uint32_t& byteCount) {
    if (!initialised_) {
        vizGetLogger()->warn(nullptr, "prvd file manager is not initialized. Hence invalid parameters");
        return false;
    }
    // Cleared first so that bytes past the end of the file stay NUL and parseRecord sees an
    // unwritten slot.
    memset(record_, 0, sizeof record_);
    if (!file_.readAt(recordOffset(index), record_, kRecordSize)) {
        copyFileError();
        return false;
    }
    byteCount = parseRecord(record_);
    return true;
}

uint32_t PRVDFileManager::parseRecord(const char* record) {
    // A leading NUL marks a slot never written, or one past the end of the file, and gives 0.
    if (record[0] == '\0') return 0;
    // Blanks, then decimal digits, then the line feed (or the end). Anything
    // else, or a count beyond 32 bits, reads as nothing on disk: the segment
    // is fetched again rather than trusted.
    size_t i = 0;
    while (i < kRecordSize && record[i] == ' ') ++i;
    // Accumulated in 64 bits so the check below catches a count past UINT32_MAX before it can
    // wrap: "9999999999" exceeds it at its tenth digit.
    uint64_t value = 0;
    size_t digits = 0;
    while (i < kRecordSize && record[i] >= '0' && record[i] <= '9') {
        value = value * 10 + static_cast<uint64_t>(record[i] - '0');
        if (value > UINT32_MAX) return 0;
        ++i;
        ++digits;
    }
    // After the digits only a line feed, a NUL or the end of the 21 bytes may follow: "12a" stops
    // at 'a' and gives 0, and a record of only blanks gives 0 for lack of digits.
    if (digits == 0 || (i < kRecordSize && record[i] != '\n' && record[i] != '\0')) return 0;
    return static_cast<uint32_t>(value);
}

// Entries come out in the map's ascending key order, so equal maps always give identical bytes;
// keys and values are copied as they are.
std::string PRVDFileManager::buildHeaders(const std::map<std::string, std::string>& headers) {
    std::string block = "<headers>";
    for (const auto& entry : headers) {
        block += "@START@";
        block += entry.first;
        block += "{|}";
        block += entry.second;
        block += "@END@";
    }
    block += "</headers>";
    return block;
}

bool PRVDFileManager::writePRVDMetaInfoString(const std::map<std::string, std::string>& headers, uint64_t n) {
    if (!initialised_) {
        vizGetLogger()->warn(nullptr, "writePRVDMetaInfoString: unintialized.");
        return false;
    }
    const std::string block = buildHeaders(headers);
    // The block starts right after record n, at 18 + 21 * (n + 1), which is 81 for n = 2. Slots
    // before it keep whatever they held (NULs in a fresh file) until writeRecord fills them.
    if (!file_.writeAt(recordOffset(n + 1), block.data(), static_cast<uint32_t>(block.size()))) {
        copyFileError();
        return false;
    }
    return true;
}

bool PRVDFileManager::parseHeaders(const std::string& text, std::map<std::string, std::string>& headers) {
    static const std::string kOpen = "<headers>";
    static const std::string kClose = "</headers>";
    static const std::string kStart = "@START@";
    static const std::string kEnd = "@END@";
    static const std::string kSplit = "{|}";

    const std::string::size_type open = text.find(kOpen);
    const std::string::size_type close = text.find(kClose);
    // The closing tag must not start before the end of the opening one, so "</headers><headers>"
    // fails here.
    if (open == std::string::npos || close == std::string::npos || close < open + kOpen.size()) {
        vizGetLogger()->warn(nullptr, "header xml is malformed.");
        return false;
    }
    const std::string inner = text.substr(open + kOpen.size(), close - open - kOpen.size());
    std::string key;
    std::string value;
    std::string::size_type pos = 0;
    for (;;) {
        const std::string::size_type start = inner.find(kStart, pos);
        const std::string::size_type end = inner.find(kEnd, pos);
        // Parsing ends with success when either marker is missing or the next "@END@" comes before
        // the next "@START@".
        if (start == std::string::npos || end == std::string::npos || start > end) return true;
        const std::string::size_type from = start + kStart.size();
        // "@START@" and "@END@" may overlap ("@START@END@"): an empty entry.
        const std::string entry = end > from ? inner.substr(from, end - from) : std::string();
        // Without a separator, key and value keep the previous entry's text (empty at first), so
        // that pair is stored again.
        const std::string::size_type split = entry.find(kSplit);
        if (split != std::string::npos) {
            key = entry.substr(0, split);
            value = entry.substr(split + kSplit.size());
        }
        // A repeated key keeps the value of its last entry.
        headers[key] = value;
        // Scanning resumes past this "@END@", so a value holding "@END@" is cut there and the rest
        // of it is skipped as noise.
        pos = end + kEnd.size();
    }
}

bool PRVDFileManager::readMetaInfo(std::map<std::string, std::string>& headers) {
    if (!initialised_) {
        vizGetLogger()->warn(nullptr, "prvd file manager is not initialized. Hence invalid parameters");
        return false;
    }
    char* raw = nullptr;
    uint64_t length = 0;
    // Reads from offset 0 to the end; the returned buffer is then held by the unique_ptr below and
    // freed on every return path.
    if (!file_.readToEnd(&raw, &length, 0)) {
        copyFileError();
        return false;
    }
    std::unique_ptr<char[]> owned(raw);
    // The records may hold NULs (unwritten slots): scan the whole length.
    const std::string text(raw, static_cast<size_t>(length));
    // The block is taken to start at the first '<' in the file; the magic and the records this
    // class writes never hold one.
    const std::string::size_type first = text.find('<');
    if (first == std::string::npos) {
        vizGetLogger()->warn(nullptr, "header xml is malformed.");
        return false;
    }
    return parseHeaders(text.substr(first), headers);
}

bool PRVDFileManager::readMetaInfo(std::map<std::string, std::string>& headers, uint64_t n) {
    if (!initialised_) {
        vizGetLogger()->warn(nullptr, "prvd file manager is not initialized. Hence invalid parameters");
        return false;
    }
    char* raw = nullptr;
    uint64_t length = 0;
    // Reads only from blockOffset(n), with kMaxHeadersBlock as the limit on what may follow that
    // offset.
    if (!file_.readToEnd(&raw, &length, blockOffset(n), kMaxHeadersBlock)) {
        copyFileError();
        vizGetLogger()->warn(nullptr, "The headers of the prvd file could not be read within %llu bytes.",
                             static_cast<unsigned long long>(kMaxHeadersBlock));
        return false;
    }
    std::unique_ptr<char[]> owned(raw);
    const std::string text(raw, static_cast<size_t>(length));
    // The block must begin exactly at the offset, so a wrong n fails: for n = 1 the offset is 60,
    // which falls inside the records.
    if (text.compare(0, 1, "<") != 0) {
        vizGetLogger()->warn(nullptr, "header xml is malformed.");
        return false;
    }
    return parseHeaders(text, headers);
}

bool PRVDFileManager::deleteMetaFile() {
    close();
    // Without a path nothing was ever opened, so there is nothing to delete.
    if (path_.empty()) return true;
    int err = 0;
    if (!deleteFile(path_.c_str(), &err)) {
        errorFlag_ = true;
        errorNumber_ = err;
        errorMessage_ = "Failed to delete the file meta file.";
        return false;
    }
    return true;
}

bool PRVDFileManager::reset() {
    close();
    if (!deleteMetaFile()) return false;
    // A manager that was never opened has no path, so reset fails here instead of creating a file.
    if (path_.empty()) return false;
    int err = 0;
    // Created empty and private; open then restricts it once more and sets initialised_ again.
    if (!vizCreatePrivateFile(path_, &err)) {
        errorFlag_ = true;
        errorNumber_ = err;
        return false;
    }
    return open(path_);
}
