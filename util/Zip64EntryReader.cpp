/*
 * Reads one entry of a ZIP archive through a file descriptor, including entries whose sizes or
 * offsets are held in ZIP64 extra fields. readRecord parses a central-directory record into a
 * Record. open checks that record against the entry's local header and positions at the entry's
 * data. read then copies stored bytes or inflates raw deflate data with zlib, counting output and
 * keeping a running CRC-32, and close frees the inflater and reports whether the data was
 * complete, within its declared size and matching its CRC. The call order is readRecord, open,
 * repeated read, then close; open may be called again to reuse the object.
 */
#include "util/Zip64EntryReader.h"

#include <cstring>

#include "util/ZipBytes.h"

// Gives the in-class constant storage, so it can be used where an address or reference is needed.
const uint16_t Zip64EntryReader::kEncryptedFlag;
const char Zip64EntryReader::kEncryptedReason[] = "the entry is encrypted";

namespace {

const uint32_t kCentralSignature = 0x02014b50;
const uint32_t kLocalSignature = 0x04034b50;
const size_t kCentralSize = 46;
const size_t kLocalSize = 30;
// A 32-bit size or offset with all bits set means the real value is in the ZIP64 extra field.
const uint32_t kUnset32 = 0xffffffffu;
const uint16_t kZip64ExtraId = 0x0001;
const uint16_t kStored = 0;
const uint16_t kDeflated = 8;
const size_t kInputChunk = 65536;

using zipbytes::le16;
using zipbytes::le32;
using zipbytes::le64;
using zipbytes::readAt;

}  // namespace

Zip64EntryReader::Zip64EntryReader()
    : fd_(-1),
      open_(false),
      inflating_(false),
      ended_(false),
      failed_(false),
      overran_(false),
      position_(0),
      compressedLeft_(0),
      produced_(0),
      crc_(0) {
    // Zeroing leaves zalloc, zfree and opaque as Z_NULL, so zlib uses its default allocators.
    memset(&stream_, 0, sizeof(stream_));
}

Zip64EntryReader::~Zip64EntryReader() {
    // inflating_ is only true after inflateInit2 succeeded, so inflateEnd never runs on an
    // unstarted stream.
    if (inflating_) inflateEnd(&stream_);
}

bool Zip64EntryReader::readRecord(int fd, uint64_t offset, Record& record, std::string& why) {
    unsigned char fixed[kCentralSize];
    if (!readAt(fd, offset, fixed, sizeof(fixed)) || le32(fixed) != kCentralSignature) {
        why = "no central-directory record where the archive says";
        return false;
    }
    // Starting from a fresh Record means usesZip64 is only set by this record's own ZIP64 field.
    record = Record();
    record.flags = le16(fixed + 8);
    record.method = le16(fixed + 10);
    record.crc = le32(fixed + 16);
    const uint32_t compressed = le32(fixed + 20);
    const uint32_t uncompressed = le32(fixed + 24);
    const uint16_t nameLength = le16(fixed + 28);
    const uint16_t extraLength = le16(fixed + 30);
    const uint16_t disk = le16(fixed + 34);
    const uint32_t localOffset = le32(fixed + 42);
    // The name and the extra field follow the fixed part, so one read fetches both.
    std::vector<unsigned char> rest(size_t(nameLength) + extraLength);
    if (!rest.empty() && !readAt(fd, offset + kCentralSize, rest.data(), rest.size())) {
        why = "the central-directory record is cut short";
        return false;
    }
    record.name.assign(reinterpret_cast<const char*>(rest.data()), nameLength);
    record.compressedSize = compressed;
    record.uncompressedSize = uncompressed;
    record.localHeaderOffset = localOffset;

    // The ZIP64 field holds, in this order, only the values whose 32-bit
    // fields are 0xFFFFFFFF (and the disk number when that is 0xFFFF).
    const unsigned char* extra = rest.data() + nameLength;
    size_t at = 0;
    // Walks the extra field as blocks of id, size and data, and stops at a block that would run
    // past the field.
    while (at + 4 <= extraLength) {
        const uint16_t id = le16(extra + at);
        const uint16_t size = le16(extra + at + 2);
        if (at + 4 + size > extraLength) break;
        if (id == kZip64ExtraId) {
            const unsigned char* field = extra + at + 4;
            size_t used = 0;
            auto take = [&](uint64_t& value) {
                // A value the block has no room for keeps its 32-bit form; for example, with both
                // sizes unset and a 16-byte block, both sizes are taken and the offset is not.
                if (used + 8 > size) return;
                value = le64(field + used);
                used += 8;
                record.usesZip64 = true;
            };
            if (uncompressed == kUnset32) take(record.uncompressedSize);
            if (compressed == kUnset32) take(record.compressedSize);
            if (localOffset == kUnset32) take(record.localHeaderOffset);
            (void)disk;  // a single-volume archive: the disk number is not used
            break;
        }
        at += 4 + size;
    }
    return true;
}

bool Zip64EntryReader::open(int fd, const Record& record, std::string& why) {
    // Reopening frees any inflater from the previous entry before the stream is cleared.
    if (inflating_) inflateEnd(&stream_);
    memset(&stream_, 0, sizeof(stream_));
    inflating_ = open_ = ended_ = failed_ = overran_ = false;
    fd_ = fd;
    record_ = record;
    produced_ = 0;
    // crc32 with a null buffer returns the starting CRC value.
    crc_ = crc32(0L, Z_NULL, 0);
    if (record.flags & kEncryptedFlag) {
        why = kEncryptedReason;
        return false;
    }
    if (record.method != kStored && record.method != kDeflated) {
        why = "the entry is compressed with method " + std::to_string(record.method);
        return false;
    }
    // Stored data is returned unchanged, so its two sizes must agree.
    if (record.method == kStored && record.compressedSize != record.uncompressedSize) {
        why = "the stored entry's two sizes differ";
        return false;
    }
    unsigned char local[kLocalSize];
    if (!readAt(fd, record.localHeaderOffset, local, sizeof(local)) || le32(local) != kLocalSignature) {
        why = "no local header where the archive says";
        return false;
    }
    // The local extra field may differ from the central one; its length is only used to skip over
    // it.
    const uint16_t nameLength = le16(local + 26);
    const uint16_t extraLength = le16(local + 28);
    std::string name(nameLength, '\0');
    if (le16(local + 8) != record.method || nameLength != record.name.size() ||
        (nameLength > 0 && !readAt(fd, record.localHeaderOffset + kLocalSize, &name[0], nameLength)) ||
        name != record.name) {
        why = "the local header does not match the central directory";
        return false;
    }
    // The data starts right after the local header; for example, offset 100 with an 8-byte name
    // and a 20-byte extra field gives 158.
    position_ = record.localHeaderOffset + kLocalSize + nameLength + extraLength;
    // Rejects sizes where position_ plus the compressed size would wrap around.
    if (record.compressedSize > UINT64_MAX - position_) {
        why = "the entry's size runs past the end of any file";
        return false;
    }
    compressedLeft_ = record.compressedSize;
    if (record.method == kDeflated) {
        // Negative window bits select raw deflate data with no zlib header, which is the form ZIP
        // entries use.
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
            why = "the inflater could not start";
            return false;
        }
        inflating_ = true;
        input_.resize(kInputChunk);
    }
    open_ = true;
    return true;
}

// Reads the next piece of compressed data into the inflater's input.
bool Zip64EntryReader::fill() {
    // Reads at most one buffer's worth, and never more than the compressed bytes still left.
    size_t want = compressedLeft_ < input_.size() ? static_cast<size_t>(compressedLeft_) : input_.size();
    if (want == 0 || !readAt(fd_, position_, input_.data(), want)) return false;
    position_ += want;
    compressedLeft_ -= want;
    stream_.next_in = input_.data();
    stream_.avail_in = static_cast<uInt>(want);
    return true;
}

int Zip64EntryReader::read(char* buffer, unsigned size) {
    // Once a read has failed, every later read returns -1 as well.
    if (!open_ || failed_) return -1;
    if (ended_ || size == 0) return 0;
    const uint64_t left = record_.uncompressedSize - produced_;
    size_t n = 0;
    if (!inflating_) {
        // Stored data goes straight into the caller's buffer, bounded by what is left of the
        // entry.
        n = compressedLeft_ < size ? static_cast<size_t>(compressedLeft_) : size;
        if (n == 0) {
            ended_ = true;
            return 0;
        }
        if (!readAt(fd_, position_, buffer, n)) {
            failed_ = true;
            return -1;
        }
        position_ += n;
        compressedLeft_ -= n;
    } else {
        stream_.next_out = reinterpret_cast<Bytef*>(buffer);
        stream_.avail_out = size;
        // Inflates until the caller's buffer is full or the deflate stream ends.
        while (stream_.avail_out > 0) {
            // Input is refilled only when the previous chunk is used up and compressed bytes
            // remain.
            if (stream_.avail_in == 0 && compressedLeft_ > 0 && !fill()) {
                failed_ = true;
                return -1;
            }
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            // With no input left and nothing more to read, Z_BUF_ERROR means the deflate stream
            // was cut short; otherwise the loop goes on.
            if (rc == Z_BUF_ERROR && stream_.avail_in == 0 && compressedLeft_ == 0) {
                failed_ = true;  // the compressed data ends before its stream does
                return -1;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                failed_ = true;
                return -1;
            }
        }
        n = size - stream_.avail_out;
    }
    // For example, with 10 bytes left to the declared size, a 12-byte result fails and marks the
    // entry as overrun.
    if (n > left) {
        failed_ = overran_ = true;  // more data than the record declares
        return -1;
    }
    produced_ += n;
    // The CRC covers exactly the bytes handed back to the caller.
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(n));
    return static_cast<int>(n);
}

bool Zip64EntryReader::close(std::string& why) {
    // Closing always ends the session, even when it reports an error.
    const bool wasOpen = open_;
    open_ = false;
    if (inflating_) {
        inflateEnd(&stream_);
        inflating_ = false;
    }
    if (overran_) {
        why = "the entry's data runs past its declared size";
        return false;
    }
    if (!wasOpen || failed_) {
        why = "the entry's data could not be read";
        return false;
    }
    // Deflated data must also have reached its stream end, not just the declared byte count.
    if (produced_ != record_.uncompressedSize || (record_.method == kDeflated && !ended_)) {
        why = "the entry's data ends early";
        return false;
    }
    // crc_ is zlib's wider uLong, so only its low 32 bits are compared.
    if (static_cast<uint32_t>(crc_) != record_.crc) {
        why = "the entry's data does not match its CRC";
        return false;
    }
    return true;
}
