// PRVDFileManager: the resume meta file kept beside a partial download (the
// temporary file's name followed by ".prvd"). It records, per segment, how
// many bytes of that segment are on disk, and after the records the facts a
// resume must still match (file size, segment size, ETag, server path, part
// start and length).
//
// Layout (ASCII, offsets in bytes):
//   0            18 bytes  "Tarvo_Download_001", no terminator
//   18 + 21*i    21 bytes  segment i's byte count, "%20lu\n" (i = 0 .. n)
//   18 + 21*(n+1)          "<headers>" then per key in ascending order
//                          "@START@" key "{|}" value "@END@", then "</headers>"
// with n = bytes to download / segment size. A slot never written reads as 0.
//
// Thread safety: none of its own. Records are written by one thread (the
// serializer) and read during preparation before workers start; the file
// object serialises each single read and write.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "download/OutputFile.h"

class PRVDFileManager {
public:
    // The magic at offset 0 and the size of one record.
    static constexpr const char* kMagic = "Tarvo_Download_001";
    static constexpr uint32_t kMagicSize = 18;
    static constexpr uint32_t kRecordSize = 21;

    explicit PRVDFileManager(Clock& clock = Clock::real());
    ~PRVDFileManager();
    PRVDFileManager(const PRVDFileManager&) = delete;
    PRVDFileManager& operator=(const PRVDFileManager&) = delete;

    // Opens the existing meta file for reading and writing and makes it
    // private to its owner (0600: it holds the URL). True when open (also
    // when already open).
    bool open(const std::string& path);
    void close();
    // Writes the magic (and a line feed that record 0 overwrites).
    bool writeHeader();
    // True when the file starts with the magic of this version.
    bool verifyHeader();
    // Writes segment i's byte count into its record.
    bool writeRecord(uint32_t index, uint32_t byteCount);
    // Reads segment i's byte count; an unwritten slot gives 0.
    bool readRecord(uint32_t index, uint32_t& byteCount);
    // Writes the headers block after the n + 1 records.
    bool writePRVDMetaInfoString(const std::map<std::string, std::string>& headers, uint64_t n);
    // Reads the headers block into `headers`. False when the file cannot be
    // read or the block is malformed.
    bool readMetaInfo(std::map<std::string, std::string>& headers);
    // Reads the headers block of a file of n + 1 records, which starts at
    // blockOffset(n) and runs to the end of the file. False when more than
    // kMaxHeadersBlock bytes follow that offset (such a file is not read), or
    // when the block cannot be read or is malformed.
    bool readMetaInfo(std::map<std::string, std::string>& headers, uint64_t n);
    // Where the headers block of a file of n + 1 records starts.
    static uint64_t blockOffset(uint64_t n) { return recordOffset(n + 1); }
    // The longest headers block read back: the six entries, with a server
    // path and an ETag of any sensible length.
    static constexpr uint64_t kMaxHeadersBlock = 1 << 20;
    // Closes and deletes the file; true also when there is no path.
    bool deleteMetaFile();
    // Closes, deletes, creates anew (0600) and opens the file.
    bool reset();

    bool isOpen() const { return initialised_; }
    const std::string& getPath() const { return path_; }
    // The last file error: flag, system error number or file-error code, message.
    bool lastErrorFlag() const { return errorFlag_; }
    int lastErrorNumber() const { return errorNumber_; }
    const std::string& lastErrorMessage() const { return errorMessage_; }

    // Parses a headers block (the text from its first "<"); false when
    // malformed. Exposed for the fuzz target and tests.
    static bool parseHeaders(const std::string& text, std::map<std::string, std::string>& headers);
    // The byte count of one record (kRecordSize bytes, then a terminator):
    // 0 for an unwritten slot, and for one that is not blanks, up to ten
    // digits within 32 bits and a line feed.
    static uint32_t parseRecord(const char* record);
    // Whether the first word of the kMagicSize bytes at `text` (then a
    // terminator) is the magic of this version.
    static bool isMagic(const char* text);
    // Builds the headers block of `headers`.
    static std::string buildHeaders(const std::map<std::string, std::string>& headers);

private:
    void copyFileError();
    static uint64_t recordOffset(uint64_t index) { return kMagicSize + kRecordSize * index; }

    bool initialised_ = false;
    OutputFile file_;
    std::string path_;
    bool errorFlag_ = false;
    int errorNumber_ = 0;
    std::string errorMessage_;
    char record_[kRecordSize + 1] = {};
};
