/*
 * Finds an embedded property list in executable bytes held in memory and reports it as an offset
 * and length into those bytes. findInfoPlist picks a path from the first bytes: universal files go
 * to the first slice's 64-bit load commands, thin 32-bit Mach-O files to their own load commands,
 * and ELF files to their section header table. Both Mach-O walks use commandsEnd to bound the
 * command area and findSection to search one segment's section records. Each offset, count and
 * size read from the file passes through inside before any byte behind it is read. The caller's
 * offset and length are written only on success.
 */
#include "util/ExecutableHeaderReader.h"

#include <cstring>
#include <string>

#include "util/LibraryLog.h"

namespace {

// Component name attached to each log line written from this file.
const char kComponent[] = "FileUtils";

// Only a slice starting with this word, read in host order, is accepted as the first architecture
// of a universal file.
const uint32_t kMagic64 = 0xfeedfacf;
const uint32_t kLcSegment = 0x1;
const uint32_t kLcSegment64 = 0x19;
// Record sizes in bytes. A segment command's section records follow its fixed header directly, so
// section i of a 64-bit segment command starting at c lies at c + 72 + 80 * i.
const size_t kHeader32 = 28;
const size_t kHeader64 = 32;
const size_t kSegment32 = 56;
const size_t kSegment64 = 72;
const size_t kSection32 = 68;
const size_t kSection64 = 80;
// A universal file starts with an 8-byte header followed by 20-byte architecture records, so the
// first record's offset field lies at byte 16.
const size_t kFatHeader = 8;
const size_t kFatArch = 20;
const size_t kSizeOfCommandsAt = 20;  // in both the 32 and the 64-bit header

// Readers in host order and big-endian; the caller has checked the bounds.
uint32_t host32(const unsigned char* p) {
    // memcpy into a local reads the value at any alignment, and the bytes are taken in the host's
    // order.
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint64_t host64(const unsigned char* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
uint16_t host16(const unsigned char* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
uint32_t big32(const unsigned char* p) {
    // The value is built byte by byte, so the result is the same on any host. It is used only for
    // the universal file's own header.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// [offset, offset + length) inside `size` bytes, without overflow.
bool inside(uint64_t offset, uint64_t length, size_t size) {
    // The test compares length with size - offset rather than offset + length with size, so it
    // cannot wrap. For size 100, offset 0xfffffff0 with length 0x20 fails the first test, and
    // offset 90 with length 20 fails because 20 > 10.
    return offset <= size && length <= size - offset;
}

// A fixed 16-byte name field, compared without relying on a terminator.
bool nameIs(const unsigned char* field, const char* name) {
    // The comparison runs through the terminator of `name`, so a field holding "__info_plist"
    // followed by more characters does not match. At most 16 bytes are read, so a field with no
    // NUL stays inside its record.
    return strncmp(reinterpret_cast<const char*>(field), name, 16) == 0;
}

std::string fieldText(const unsigned char* field) {
    // Stops at the first NUL or after 16 bytes, so a full 16-character name keeps all 16.
    size_t n = 0;
    while (n < 16 && field[n]) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

// Looks through the sections of a "__TEXT" segment command at `cmd`
// (`cmdSize` bytes, already inside the data) for "__info_plist". Section
// offsets count from `base` (the start of the Mach-O image in the file).
bool findSection(const unsigned char* data, size_t size, size_t cmd, size_t cmdSize, bool wide, size_t base,
                 size_t& offset, size_t& length) {
    size_t headerSize = wide ? kSegment64 : kSegment32;
    size_t recordSize = wide ? kSection64 : kSection32;
    // The section count lies inside the fixed header, so the command must be at least that long
    // before the count is read.
    if (cmdSize < headerSize) return false;
    uint32_t count = host32(data + cmd + (wide ? 64 : 48));
    // The product is taken in 64 bits, so a count of 0xffffffff cannot wrap into a small number.
    // Passing this test keeps every section record inside the command, and so inside the data.
    if (uint64_t(count) * recordSize > cmdSize - headerSize) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* sect = data + cmd + headerSize + size_t(i) * recordSize;
        if (!nameIs(sect, "__info_plist")) continue;
        uint64_t sectSize = wide ? host64(sect + 40) : host32(sect + 36);
        // The file offset is 32 bits in both layouts and counts from the image start `base`. Only
        // the size before it widens to 64 bits in 64-bit records.
        uint64_t sectOffset = host32(sect + (wide ? 48 : 40));
        uint64_t start = uint64_t(base) + sectOffset;
        // A matching section that does not fit the file ends the search with false; later records
        // with the same name are not tried.
        if (!inside(start, sectSize, size)) return false;
        offset = static_cast<size_t>(start);
        length = static_cast<size_t>(sectSize);
        return true;
    }
    return false;
}

// Where the load commands of the image whose header ends at `start` end: the
// header's total size of the commands, or the end of the file when that is
// nearer.
uint64_t commandsEnd(const unsigned char* data, size_t size, uint64_t headerAt, uint64_t start) {
    const uint64_t total = host32(data + headerAt + kSizeOfCommandsAt);
    // Example: a 1000-byte file whose commands start at 28 gets end 84 for a stated total of 56,
    // and end 1000 for a total of 0xffffffff. start never exceeds size, because both callers check
    // first that the header fits.
    return total > size - start ? size : start + total;
}

}  // namespace

uint32_t ExecutableHeaderReader::firstWord(const unsigned char* data, size_t size) {
    // Files shorter than one word give 0, which matches none of the magic values that
    // findInfoPlist tests.
    return size < 4 ? 0 : host32(data);
}

bool ExecutableHeaderReader::isElf(const unsigned char* data, size_t size) {
    return size >= 4 && data[0] == 0x7f && data[1] == 'E' && data[2] == 'L' && data[3] == 'F';
}

bool ExecutableHeaderReader::findThinInfoPlist(const unsigned char* data, size_t size, size_t& offset, size_t& length) {
    if (size < kHeader32 || !isThin32(host32(data))) return false;
    // The command count at byte 16 only limits the loop. The walk also stops at kMaxLoadCommands
    // and at the end from commandsEnd, whichever comes first.
    uint32_t ncmds = host32(data + 16);
    size_t at = kHeader32;
    const uint64_t end = commandsEnd(data, size, 0, kHeader32);
    for (uint32_t i = 0; i < ncmds && i < kMaxLoadCommands; ++i) {
        if (at + 8 > end) break;
        uint32_t cmd = host32(data + at);
        uint32_t cmdSize = host32(data + at + 4);
        // A size below 8 would keep `at` inside the same command header. A size past the end would
        // put the next command, or this command's sections, outside the command area. Either one
        // stops the walk instead of being skipped.
        if (cmdSize < 8 || cmdSize > end - at) break;
        // The size test comes before the name read, which covers 16 bytes starting at byte 8 of
        // the command.
        if (cmd == kLcSegment && cmdSize >= kSegment32 && nameIs(data + at + 8, "__TEXT")) {
            // The first "__info_plist" found decides, as the loader's own lookup does.
            if (findSection(data, size, at, cmdSize, false, 0, offset, length)) return true;
        }
        at += cmdSize;
    }
    return false;
}

bool ExecutableHeaderReader::findUniversalInfoPlist(const unsigned char* data, size_t size, size_t& offset,
                                                    size_t& length, quil::Logger* logger) {
    // The file must hold the universal header and one architecture record before the first
    // record's offset is read.
    if (size < kFatHeader + kFatArch || !isUniversal(host32(data))) return false;
    // The first architecture record, big-endian: cputype, cpusubtype, offset,
    // size, align.
    uint64_t slice = big32(data + kFatHeader + 8);
    // The first word is read only when four bytes exist at the slice; otherwise 0 is logged as the
    // unmatched magic. For example, a slice offset two bytes before the end gives magic 0.
    uint32_t magic = inside(slice, 4, size) ? host32(data + slice) : 0;
    // The whole 64-bit header must also fit, since the command count and the total size are read
    // from it below.
    if (magic != kMagic64 || !inside(slice, kHeader64, size)) {
        utilLibraryLog(logger, 50, kComponent, "magic value of dylib not matched %x", magic);
        return false;
    }
    uint32_t ncmds = host32(data + slice + 16);
    uint64_t at = slice + kHeader64;
    // Command offsets here are absolute in the file and start just after the slice's 32-byte
    // header.
    const uint64_t end = commandsEnd(data, size, slice, at);
    // A real library has a few dozen commands: a file with more is read and
    // logged only as far as the caps.
    for (uint32_t i = 0; i < ncmds && i < kMaxLoadCommands; ++i) {
        if (at + 8 > end) break;
        uint32_t cmd = host32(data + at);
        uint32_t cmdSize = host32(data + at + 4);
        // Logging comes before the size check, so a command that ends the walk is still logged.
        // Per-command lines stop after the first 256, with one notice at the 257th command.
        if (i < kMaxLoggedLoadCommands) {
            utilLibraryLog(logger, 30, kComponent, "Type of load command 0x%x", cmd);
        } else if (i == kMaxLoggedLoadCommands) {
            utilLibraryLog(logger, 30, kComponent, "Further load commands are not logged");
        }
        if (cmdSize < 8 || cmdSize > end - at) break;
        if (cmd == kLcSegment64 && cmdSize >= kSegment64) {
            uint32_t nsects = host32(data + at + 64);
            std::string segName = fieldText(data + at + 8);
            if (i < kMaxLoggedLoadCommands) {
                utilLibraryLog(logger, 30, kComponent, "Segment loaded: %s and it contains sections: %d",
                               segName.c_str(), static_cast<int>(nsects));
            }
            // Passing `slice` as the base turns the section offset, which counts from the slice,
            // into an offset in the whole file.
            if (segName == "__TEXT" && findSection(data, size, static_cast<size_t>(at), cmdSize, true,
                                                   static_cast<size_t>(slice), offset, length)) {
                return true;
            }
        }
        at += cmdSize;
    }
    return false;
}

bool ExecutableHeaderReader::findElfInfoPlist(const unsigned char* data, size_t size, size_t& offset, size_t& length) {
    // 52 bytes is the size of a 32-bit ELF header; the 64 bytes a 64-bit header needs are checked
    // once the class byte is known.
    if (!isElf(data, size) || size < 52) return false;
    const bool wide = data[4] == 2;
    // Byte 4 must name the 32 or 64-bit class and byte 5 little-endian data, since each field
    // below is read in host order.
    if ((data[4] != 1 && data[4] != 2) || data[5] != 1) return false;  // little-endian only
    if (wide && size < 64) return false;
    uint64_t shoff = wide ? host64(data + 0x28) : host32(data + 0x20);
    uint16_t shentsize = host16(data + (wide ? 0x3A : 0x2E));
    uint16_t shnum = host16(data + (wide ? 0x3C : 0x30));
    uint16_t shstrndx = host16(data + (wide ? 0x3E : 0x32));
    const size_t minEntry = wide ? 64 : 40;
    // A shorter entry would let the offset and size reads below run past the entry. The string
    // table index must name one of the entries.
    if (shnum == 0 || shentsize < minEntry || shstrndx >= shnum) return false;
    // The table size is computed in 64 bits and is at most 0xffff * 0xffff, so it cannot wrap.
    // Once this passes, every entry header read below lies inside the data.
    if (!inside(shoff, uint64_t(shnum) * shentsize, size)) return false;

    auto sectionOffset = [&](const unsigned char* sh) -> uint64_t { return wide ? host64(sh + 24) : host32(sh + 16); };
    auto sectionSize = [&](const unsigned char* sh) -> uint64_t { return wide ? host64(sh + 32) : host32(sh + 20); };
    const unsigned char* strtab = data + shoff + size_t(shstrndx) * shentsize;
    uint64_t strOffset = sectionOffset(strtab);
    uint64_t strSize = sectionSize(strtab);
    // The names live in the section that the string table index points to, and those bytes must
    // lie in the file before any name is compared.
    if (!inside(strOffset, strSize, size)) return false;
    // sizeof counts the terminating NUL, so only a name ending right after ".info_plist" matches;
    // ".info_plist2" does not.
    static const char kName[] = ".info_plist";
    for (uint16_t i = 0; i < shnum; ++i) {
        const unsigned char* sh = data + shoff + size_t(i) * shentsize;
        uint32_t nameAt = host32(sh);
        uint32_t type = host32(sh + 4);
        // A name whose bytes would run past the string table is skipped, not treated as an error.
        if (!inside(nameAt, sizeof(kName), strSize)) continue;
        if (memcmp(data + strOffset + nameAt, kName, sizeof(kName)) != 0) continue;
        if (type == 8) return false;  // SHT_NOBITS: no bytes in the file
        uint64_t at = sectionOffset(sh);
        uint64_t len = sectionSize(sh);
        // As with Mach-O, the first section with this name decides: if its bytes lie outside the
        // file, the answer is false.
        if (!inside(at, len, size)) return false;
        offset = static_cast<size_t>(at);
        length = static_cast<size_t>(len);
        return true;
    }
    return false;
}

bool ExecutableHeaderReader::findInfoPlist(const unsigned char* data, size_t size, size_t& offset, size_t& length,
                                           quil::Logger* logger) {
    // The universal test comes first. ELF is tried last and checks its four magic bytes itself.
    uint32_t magic = firstWord(data, size);
    if (isUniversal(magic)) return findUniversalInfoPlist(data, size, offset, length, logger);
    if (isThin32(magic)) return findThinInfoPlist(data, size, offset, length);
    if (isElf(data, size)) return findElfInfoPlist(data, size, offset, length);
    return false;
}
