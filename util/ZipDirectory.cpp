#include "util/ZipDirectory.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "util/ZipBytes.h"

namespace {

using zipbytes::le16;
using zipbytes::le32;
using zipbytes::le64;
using zipbytes::readAt;

const uint32_t kEndSignature = 0x06054b50;
const uint32_t kZip64EndSignature = 0x06064b50;
const uint32_t kZip64LocatorSignature = 0x07064b50;
const uint32_t kRecordSignature = 0x02014b50;
const size_t kEndSize = 22;
const size_t kLocatorSize = 20;
const size_t kZip64EndSize = 56;
const size_t kRecordSize = 46;
// The ZIP library looks for the end records this far back from the end of
// the file (an end record and the longest archive comment).
const uint64_t kSearchSpan = 0xffff;
const size_t kWindow = 65536;
// A 16-bit count that overflowed: the ZIP library then walks the directory
// until a record does not read, which the check below makes its end.
const uint64_t kOverflowedCount = 0xffff;

// The position of the last `signature` that starts in `tail` (the file's
// bytes from `tailAt` on), the one the ZIP library takes; 0 when there is
// none, one at the file's first byte counting as none, as there.
uint64_t lastSignature(const std::vector<unsigned char>& tail, uint64_t tailAt, uint32_t signature) {
    if (tail.size() < 4) return 0;
    for (size_t i = tail.size() - 3; i-- > 0;) {
        if (le32(&tail[i]) == signature) return tailAt + i;
    }
    return 0;
}

// One end record's fields, widened to the ZIP64 record's sizes.
struct EndRecord {
    uint64_t at = 0;
    uint64_t disk = 0;           // the number of this disk
    uint64_t directoryDisk = 0;  // the disk where the central directory starts
    uint64_t entriesHere = 0;    // entries on this disk
    uint64_t entries = 0;        // entries in all
    uint64_t size = 0;           // bytes of the central directory
    uint64_t offset = 0;         // where it starts
};

// The ZIP64 end record, when the ZIP library would use it: 1 read, 0 none,
// -1 there but cut short. `pointedAt` is where a locator the ZIP library
// would take points, whether or not a ZIP64 end record begins there
// (0: no such locator).
int readZip64End(int fd, const std::vector<unsigned char>& tail, uint64_t tailAt, EndRecord& end, uint64_t& pointedAt) {
    pointedAt = 0;
    const uint64_t locator = lastSignature(tail, tailAt, kZip64LocatorSignature);
    unsigned char loc[kLocatorSize];
    if (locator == 0 || !readAt(fd, locator, loc, sizeof(loc))) return 0;
    // A single-volume archive: the record on disk 0 of 1.
    if (le32(loc + 4) != 0 || le32(loc + 16) != 1) return 0;
    const uint64_t at = le64(loc + 8);
    pointedAt = at;
    unsigned char record[kZip64EndSize];
    if (!readAt(fd, at, record, 4) || le32(record) != kZip64EndSignature) return 0;
    if (!readAt(fd, at, record, sizeof(record))) return -1;
    end.at = at;
    end.disk = le32(record + 16);
    end.directoryDisk = le32(record + 20);
    end.entriesHere = le64(record + 24);
    end.entries = le64(record + 32);
    end.size = le64(record + 40);
    end.offset = le64(record + 48);
    return 1;
}

// The classic end record the ZIP library would find without a ZIP64 one.
bool readEnd(int fd, const std::vector<unsigned char>& tail, uint64_t tailAt, EndRecord& end) {
    const uint64_t at = lastSignature(tail, tailAt, kEndSignature);
    unsigned char record[kEndSize];
    if (at == 0 || !readAt(fd, at, record, sizeof(record))) return false;
    end.at = at;
    end.disk = le16(record + 4);
    end.directoryDisk = le16(record + 6);
    end.entriesHere = le16(record + 8);
    end.entries = le16(record + 10);
    end.size = le32(record + 12);
    end.offset = le32(record + 16);
    return true;
}

// The fields the two end records share, each with the marker the classic
// record holds in it to send readers to the ZIP64 end record.
const uint64_t kMarker16 = 0xffff;
const uint64_t kMarker32 = 0xffffffff;

struct EndField {
    const char* name;
    uint64_t EndRecord::*value;
    uint64_t marker;
};
const EndField kEndFields[] = {
    {"number of this disk", &EndRecord::disk, kMarker16},
    {"disk where the central directory starts", &EndRecord::directoryDisk, kMarker16},
    {"count of entries on this disk", &EndRecord::entriesHere, kMarker16},
    {"count of entries", &EndRecord::entries, kMarker16},
    {"size of the central directory", &EndRecord::size, kMarker32},
    {"offset of the central directory", &EndRecord::offset, kMarker32},
};

// Readers that take the classic end record where this one takes the ZIP64
// record must find the same archive: every field that does not defer to the
// ZIP64 record must repeat it. False, with the first that does not.
bool endRecordsAgree(const EndRecord& classic, const EndRecord& zip64, std::string& why) {
    for (const EndField& field : kEndFields) {
        const uint64_t value = classic.*field.value;
        if (value != field.marker && value != zip64.*field.value) {
            why = "the end record gives " + std::to_string(value) + " as its " + field.name +
                  ", the ZIP64 end record " + std::to_string(zip64.*field.value);
            return false;
        }
    }
    return true;
}

// Whether the classic end record sends readers to a ZIP64 end record for
// any of its fields.
bool defersToZip64(const EndRecord& classic) {
    for (const EndField& field : kEndFields) {
        if (classic.*field.value == field.marker) return true;
    }
    return false;
}

// Bytes of the directory, read a window at a time.
class Reader {
public:
    Reader(int fd, uint64_t end) : fd_(fd), end_(end), windowAt_(0) {}
    // `size` bytes at `at`, which with them lies below the end; null when
    // they cannot be read.
    const unsigned char* at(uint64_t at, size_t size) {
        if (at < windowAt_ || at - windowAt_ + size > window_.size()) {
            window_.resize(static_cast<size_t>(std::min<uint64_t>(kWindow, end_ - at)));
            windowAt_ = at;
            if (!readAt(fd_, at, window_.data(), window_.size())) {
                window_.clear();
                return nullptr;
            }
        }
        return &window_[at - windowAt_];
    }

private:
    int fd_;
    uint64_t end_;
    uint64_t windowAt_;
    std::vector<unsigned char> window_;
};

}  // namespace

ZipDirectory::Result ZipDirectory::check(int fd, uint64_t maxEntries, Summary& summary, std::string& why) {
    summary = Summary();
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
        why = "its size cannot be read";
        return kUnreadable;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    const uint64_t tailAt = fileSize - std::min(kSearchSpan, fileSize);
    std::vector<unsigned char> tail(static_cast<size_t>(fileSize - tailAt));
    if (!tail.empty() && !readAt(fd, tailAt, tail.data(), tail.size())) {
        why = "its end cannot be read";
        return kUnreadable;
    }
    EndRecord classic, zip64;
    uint64_t pointedAt = 0;
    const bool haveClassic = readEnd(fd, tail, tailAt, classic);
    const int zip64Found = readZip64End(fd, tail, tailAt, zip64, pointedAt);
    if (zip64Found < 0) {
        why = "its ZIP64 end record is cut short";
        return kInconsistent;
    }
    if (zip64Found == 0 && !haveClassic) {
        why = "it has no readable end record";
        return kUnreadable;
    }
    if (zip64Found == 0 && pointedAt != 0 && defersToZip64(classic)) {
        // The ZIP library then falls back on the classic record's markers.
        why = "its ZIP64 end-record locator points to byte " + std::to_string(pointedAt) +
              ", where no ZIP64 end record begins";
        return kInconsistent;
    }
    if (zip64Found == 1 && !haveClassic) {
        why = "it has no end record beside its ZIP64 end record";
        return kInconsistent;
    }
    if (zip64Found == 1 && !endRecordsAgree(classic, zip64, why)) return kInconsistent;
    const EndRecord& end = zip64Found == 1 ? zip64 : classic;
    summary.zip64 = zip64Found == 1;
    summary.endAt = end.at;
    summary.declared = end.entries;
    summary.size = end.size;
    summary.offset = end.offset;
    const std::string record = summary.zip64 ? "ZIP64 end record" : "end record";
    if (end.entriesHere != end.entries) {
        why = "the " + record + " declares " + std::to_string(end.entriesHere) + " entries on this disk and " +
              std::to_string(end.entries) + " in all";
        return kInconsistent;
    }
    // Offset plus size must be where the end record begins: bytes between the
    // two, or a directory running into the end record, mean the directory is
    // not where the end record says.
    if (summary.offset > summary.endAt || summary.size != summary.endAt - summary.offset) {
        why = "the " + record + " at byte " + std::to_string(summary.endAt) + " puts a central directory of " +
              std::to_string(summary.size) + " bytes at byte " + std::to_string(summary.offset) +
              ", which does not end where the " + record + " begins";
        return kInconsistent;
    }
    Reader reader(fd, summary.endAt);
    uint64_t at = summary.offset;
    while (at < summary.endAt) {
        const unsigned char* r = summary.endAt - at < kRecordSize ? nullptr : reader.at(at, kRecordSize);
        if (r == nullptr || le32(r) != kRecordSignature) {
            why = "no central-directory record " + std::to_string(summary.walked + 1) + " at byte " +
                  std::to_string(at) + ", inside the central directory the " + record + " declares";
            return kInconsistent;
        }
        const uint64_t length = kRecordSize + uint64_t(le16(r + 28)) + le16(r + 30) + le16(r + 32);
        if (length > summary.endAt - at) {
            why = "central-directory record " + std::to_string(summary.walked + 1) +
                  " runs past the end of the central directory into the " + record;
            return kInconsistent;
        }
        at += length;
        if (++summary.walked > maxEntries) return kTooManyEntries;
    }
    const bool overflowed =
        !summary.zip64 && summary.declared == kOverflowedCount && summary.walked >= kOverflowedCount;
    if (summary.walked != summary.declared && !overflowed) {
        why = "the " + record + " declares " + std::to_string(summary.declared) +
              " entries, the central directory holds " + std::to_string(summary.walked);
        return kInconsistent;
    }
    return kConsistent;
}
