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

// The ZIP64 end record, when the ZIP library would use it: 1 read, 0 none,
// -1 there but cut short.
int readZip64End(int fd, const std::vector<unsigned char>& tail, uint64_t tailAt, ZipDirectory::Summary& summary) {
    const uint64_t locator = lastSignature(tail, tailAt, kZip64LocatorSignature);
    unsigned char loc[kLocatorSize];
    if (locator == 0 || !readAt(fd, locator, loc, sizeof(loc))) return 0;
    // A single-volume archive: the record on disk 0 of 1.
    if (le32(loc + 4) != 0 || le32(loc + 16) != 1) return 0;
    const uint64_t at = le64(loc + 8);
    unsigned char record[kZip64EndSize];
    if (!readAt(fd, at, record, 4) || le32(record) != kZip64EndSignature) return 0;
    if (!readAt(fd, at, record, sizeof(record))) return -1;
    summary.zip64 = true;
    summary.endAt = at;
    summary.declared = le64(record + 32);
    summary.size = le64(record + 40);
    summary.offset = le64(record + 48);
    return le64(record + 24) == summary.declared ? 1 : -1;
}

bool readEnd(int fd, const std::vector<unsigned char>& tail, uint64_t tailAt, ZipDirectory::Summary& summary) {
    const uint64_t at = lastSignature(tail, tailAt, kEndSignature);
    unsigned char record[kEndSize];
    if (at == 0 || !readAt(fd, at, record, sizeof(record)) || le16(record + 8) != le16(record + 10)) return false;
    summary.endAt = at;
    summary.declared = le16(record + 10);
    summary.size = le32(record + 12);
    summary.offset = le32(record + 16);
    return true;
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
        return kInconsistent;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    const uint64_t tailAt = fileSize - std::min(kSearchSpan, fileSize);
    std::vector<unsigned char> tail(static_cast<size_t>(fileSize - tailAt));
    if (!tail.empty() && !readAt(fd, tailAt, tail.data(), tail.size())) {
        why = "its end cannot be read";
        return kInconsistent;
    }
    const int zip64 = readZip64End(fd, tail, tailAt, summary);
    if (zip64 < 0) {
        why = "its ZIP64 end record is cut short or its two entry counts differ";
        return kInconsistent;
    }
    if (zip64 == 0 && !readEnd(fd, tail, tailAt, summary)) {
        why = "it has no readable end record";
        return kInconsistent;
    }
    const std::string record = summary.zip64 ? "ZIP64 end record" : "end record";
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
