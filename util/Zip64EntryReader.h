// Zip64EntryReader: reads an archive entry whose central-directory record
// keeps 0xFFFFFFFF in place of its sizes or of its local header's offset and
// the real 64-bit values in its ZIP64 extra field (entries of 4 GiB or more,
// and entries that lie 4 GiB or more into the archive). The minizip build of
// this system does not take those values from the extra field on 64-bit
// systems: it reports 4,294,967,295 as the size and stops reading there. The
// unzip handler keeps minizip for walking the archive and reads such an
// entry's data here: stored data is copied, deflated data inflated with zlib,
// and the sizes and the CRC are checked at the end.
//
// Every offset and length read from the archive is checked before use; a
// record or header that does not add up fails with a reason.
//
// Thread safety: one thread at a time per reader.
#ifndef JRX_UTIL_ZIP64ENTRYREADER_H
#define JRX_UTIL_ZIP64ENTRYREADER_H

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

class Zip64EntryReader {
public:
    // One entry's central-directory record, with the ZIP64 values in place.
    struct Record {
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        uint64_t localHeaderOffset = 0;
        uint32_t crc = 0;
        uint16_t flags = 0;
        uint16_t method = 0;
        std::string name;
        // A size or the offset was taken from the ZIP64 extra field.
        bool usesZip64 = false;
    };

    // Bit 0 of an entry's general-purpose flags: its data is encrypted.
    static const uint16_t kEncryptedFlag = 0x0001;
    // The reason given for an entry with that flag: its data cannot be read.
    static const char kEncryptedReason[];

    Zip64EntryReader();
    ~Zip64EntryReader();
    Zip64EntryReader(const Zip64EntryReader&) = delete;
    Zip64EntryReader& operator=(const Zip64EntryReader&) = delete;

    // Reads the central-directory record at `offset` of the archive file open
    // at `fd`. False, with a reason, when no well-formed record is there.
    static bool readRecord(int fd, uint64_t offset, Record& record, std::string& why);

    // Starts reading the data of `record` from the archive file open at `fd`
    // (not owned; it must stay open until close). False, with a reason, when
    // its local header does not match the record, or the data is encrypted
    // or compressed with a method other than stored or deflate.
    bool open(int fd, const Record& record, std::string& why);

    // Copies up to `size` bytes of the entry's data into `buffer`: the number
    // of bytes, 0 at the end of the data, or a negative value on an error
    // (a read failure, damaged compressed data, more data than the record
    // declares).
    int read(char* buffer, unsigned size);

    // Ends the reading. True when all the declared data was read and its CRC
    // matches; `why` says what did not match otherwise.
    bool close(std::string& why);

    // True when a read failed because the data runs past its declared size
    // (a damaged archive rather than a failed read).
    bool ranPastDeclaredSize() const { return overran_; }

private:
    bool fill();

    int fd_;
    Record record_;
    bool open_;
    bool inflating_;
    bool ended_;
    bool failed_;
    bool overran_;
    uint64_t position_;  // next byte of compressed data in the archive file
    uint64_t compressedLeft_;
    uint64_t produced_;
    uLong crc_;
    z_stream stream_;
    std::vector<unsigned char> input_;
};

#endif
