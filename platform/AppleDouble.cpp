/*
 * Reads an AppleDouble side file whole, checks its header and entry table, and turns its Finder
 * information (with any attribute block after it) and its resource fork into user-namespace
 * extended attributes on a target descriptor. parse works on bytes only, while unpack reads the
 * file, calls parse and sets each pair with fsetxattr. Every offset passes through inside before a
 * byte reader touches it.
 */
#include "platform/AppleDouble.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

const uint32_t kMagic = 0x00051607;
const uint32_t kEntryResourceFork = 2;
const uint32_t kEntryFinderInfo = 9;
const size_t kHeaderSize = 26;  // magic, version, 16 filler bytes, entry count
const size_t kEntrySize = 12;
const size_t kFinderInfoSize = 32;
// The attribute header follows the Finder information and two pad bytes.
const size_t kAttrHeaderOffsetInFinderInfo = 34;
const size_t kAttrHeaderSize = 36;
const size_t kAttrEntryFixedSize = 11;  // offset, length, flags, name length

// Big-endian reads; callers must first check that the four or two bytes lie inside d.
uint32_t be32(const std::string& d, size_t at) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data()) + at;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t be16(const std::string& d, size_t at) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data()) + at;
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// True when [offset, offset + length) lies inside a buffer of `size` bytes.
bool inside(uint64_t offset, uint64_t length, size_t size) {
    // Written as a subtraction so that offset + length cannot overflow: with size 100, offset 90
    // and length 20 the test is 20 <= 10, which is false.
    return offset <= size && length <= size - offset;
}

// Extended attributes stored on macOS have no namespace; Linux requires one.
bool linuxName(const std::string& macName, std::string& name) {
    if (macName.empty() || macName.size() > 200) return false;
    name = "user." + macName;
    return true;
}

int parseAttributes(const std::string& data, size_t headerAt, std::vector<std::pair<std::string, std::string>>& attrs) {
    // When the block is too short for an attribute header, or has no "ATTR" tag, the Finder
    // information stands alone and this is not an error.
    if (!inside(headerAt, kAttrHeaderSize, data.size())) return AppleDouble::kOk;
    if (data.compare(headerAt, 4, "ATTR") != 0) return AppleDouble::kOk;  // plain Finder info
    // The attribute count sits in the last two bytes of the 36-byte header, and the entries start
    // right after it.
    uint16_t count = be16(data, headerAt + 34);
    size_t at = headerAt + kAttrHeaderSize;
    for (uint16_t i = 0; i < count; ++i) {
        if (!inside(at, kAttrEntryFixedSize, data.size())) return AppleDouble::kMalformed;
        uint32_t offset = be32(data, at);
        uint32_t length = be32(data, at + 4);
        size_t nameLen = static_cast<unsigned char>(data[at + 10]);
        if (nameLen == 0 || !inside(at + kAttrEntryFixedSize, nameLen, data.size())) {
            return AppleDouble::kMalformed;
        }
        std::string macName = data.substr(at + kAttrEntryFixedSize, nameLen);
        // The stored name includes its terminating NUL; nothing may follow it.
        size_t nul = macName.find('\0');
        if (nul != std::string::npos) {
            // Both 'name\0' and 'name\0\0' are trimmed to 'name', while 'a\0b' is refused.
            if (macName.find_first_not_of('\0', nul) != std::string::npos) return AppleDouble::kMalformed;
            macName.resize(nul);
        }
        if (!inside(offset, length, data.size())) return AppleDouble::kMalformed;
        std::string name;
        if (!linuxName(macName, name)) return AppleDouble::kMalformed;
        attrs.emplace_back(name, data.substr(offset, length));
        // Entries are padded to four bytes: with a 22-byte name, 11 + 22 = 33 rounds up to 36.
        at += (kAttrEntryFixedSize + nameLen + 3) & ~size_t(3);
    }
    return AppleDouble::kOk;
}

}  // namespace

int AppleDouble::parse(const std::string& data, std::vector<std::pair<std::string, std::string>>& attrs) {
    attrs.clear();
    if (data.size() < kHeaderSize || be32(data, 0) != kMagic) return kMalformed;
    uint16_t entries = be16(data, 24);
    // The whole entry table must fit: 3 entries need 26 + 36 = 62 bytes.
    if (!inside(kHeaderSize, uint64_t(entries) * kEntrySize, data.size())) return kMalformed;
    // Results collect here and reach attrs only through the swap at the end, so a failure part-way
    // leaves attrs empty.
    std::vector<std::pair<std::string, std::string>> out;
    for (uint16_t i = 0; i < entries; ++i) {
        size_t at = kHeaderSize + i * kEntrySize;
        uint32_t id = be32(data, at);
        uint32_t offset = be32(data, at + 4);
        uint32_t length = be32(data, at + 8);
        if (!inside(offset, length, data.size())) return kMalformed;
        if (id == kEntryFinderInfo) {
            if (length < kFinderInfoSize) return kMalformed;
            std::string info = data.substr(offset, kFinderInfoSize);
            if (info.find_first_not_of('\0') != std::string::npos) {
                out.emplace_back("user.com.apple.FinderInfo", info);
            }
            if (length > kFinderInfoSize) {
                // Bytes beyond the first 32 may hold an attribute block, which starts two pad
                // bytes after the Finder information.
                int rc = parseAttributes(data, offset + kAttrHeaderOffsetInFinderInfo, out);
                if (rc != kOk) return rc;
            }
        } else if (id == kEntryResourceFork && length > 0) {
            out.emplace_back("user.com.apple.ResourceFork", data.substr(offset, length));
        }
    }
    attrs.swap(out);
    return kOk;
}

int AppleDouble::unpack(int sideFd, int targetFd, std::string* errorText) {
    struct stat st;
    if (fstat(sideFd, &st) != 0) {
        if (errorText) *errorText = std::string("cannot read the side file: ") + strerror(errno);
        return kSystemError;
    }
    // Only regular files up to kMaxSideFileSize are read, which also bounds the buffer allocated
    // next.
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxSideFileSize) {
        if (errorText) *errorText = "side file too large or not a file";
        return kMalformed;
    }
    std::string data(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < data.size()) {
        // pread reads from explicit offsets and leaves the descriptor's own position alone. EINTR
        // is retried, and a zero read means the file shrank after fstat.
        ssize_t n = pread(sideFd, &data[done], data.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (errorText) *errorText = "side file shorter than its size";
            return kSystemError;
        }
        done += static_cast<size_t>(n);
    }
    std::vector<std::pair<std::string, std::string>> attrs;
    if (parse(data, attrs) != kOk) {
        if (errorText) *errorText = "not a well-formed AppleDouble file";
        return kMalformed;
    }
    for (const auto& attr : attrs) {
        // Flags 0 means an existing attribute of the same name is replaced. Attributes set before
        // a failing one stay set on the target.
        if (fsetxattr(targetFd, attr.first.c_str(), attr.second.data(), attr.second.size(), 0) != 0) {
            int err = errno;
            if (errorText) *errorText = "cannot set " + attr.first + ": " + strerror(err);
            return err == ENOTSUP ? kUnsupported : kSystemError;
        }
    }
    return kOk;
}

}  // namespace platform
