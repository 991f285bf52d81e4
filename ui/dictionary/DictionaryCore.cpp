/*
 * Loads dictionary files into one of two stores and answers lookups from them. load() checks the
 * stream for the binary magic and rewinds. It then either parses a binary file by version or reads
 * text lines through a DictionaryReader. Versions 1.0 and 1.5 go into the hash table; 2.x goes
 * into the reference-counted binary table and switches major_ to 2. Both addLineLocked and
 * getString pick their store by major_, so text loaded after a version 2 file joins the binary
 * table. Each public entry takes mutex_ once, and the *Locked helpers must only run with it held.
 */
#include "ui/dictionary/DictionaryCore.h"

#include <cstring>

#include "ui/dictionary/DictionaryLine.h"
#include "ui/dictionary/DictionaryReader.h"

namespace quarn_private {

namespace {

// The magic is compared without its terminating NUL, hence the length minus one.
const char kBinaryMagic[] = "ZString Binary Format";
const size_t kBinaryMagicLength = sizeof kBinaryMagic - 1;

const UniChar kByteOrderMark = 0xFEFF;

// Where the key and the default text of a lookup string lie.
struct LookupKey {
    const char* key = nullptr;
    size_t keyLength = 0;
    const char* defaultText = nullptr;
    size_t defaultLength = 0;
};

// Splits a lookup string in place without copying. A leading "$" must be exactly "$$$" or the
// string is rejected; a missing "=" makes the whole rest the key and leaves the default empty.
// Example: "$$$/JRX/A=done" gives key "/JRX/A" (6 bytes) and default "done" (4 bytes), while
// "plain" gives key "plain" and no default.
bool parseLookupKey(const char* lookup, LookupKey& out) {
    const size_t n = std::strlen(lookup);
    size_t start = 0;
    if (lookup[0] == '$') {
        if (n < 3 || lookup[1] != '$' || lookup[2] != '$') return false;
        start = 3;
    }
    const char* equals = static_cast<const char*>(std::memchr(lookup + start, '=', n - start));
    const size_t keyEnd = equals ? static_cast<size_t>(equals - lookup) : n;
    out.key = lookup + start;
    out.keyLength = keyEnd - start;
    out.defaultText = equals ? equals + 1 : lookup + n;
    out.defaultLength = static_cast<size_t>(lookup + n - out.defaultText);
    return true;
}

// Lengths are stored as 32-bit values; anything larger saturates at UINT32_MAX instead of
// wrapping.
uint32_t clamp32(size_t value) {
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

}  // namespace

// The binary table is reference counted: the constructor takes the one reference that the
// destructor gives back. units_ is a scratch buffer that decodeValue reuses for each converted
// value.
DictionaryCore::DictionaryCore() : binary_(new FastArray()), major_(0), minor_(0), units_(256) {
    binary_->addRef();
}

DictionaryCore::~DictionaryCore() {
    binary_->release();
}

int8_t DictionaryCore::majorVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return major_;
}

uint8_t DictionaryCore::minorVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return minor_;
}

void DictionaryCore::load(std::istream& in) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!in.good()) return;  // a stream that already failed is unreadable
    // The reader is created before the magic probe but is used only after the rewind below.
    std::unique_ptr<DictionaryReader> reader = DictionaryReader::create(in);
    char magic[kBinaryMagicLength];
    in.read(magic, kBinaryMagicLength);
    const bool binary = in.gcount() == static_cast<std::streamsize>(kBinaryMagicLength) &&
                        std::memcmp(magic, kBinaryMagic, kBinaryMagicLength) == 0;
    // clear() must come first: a file shorter than the magic leaves eofbit and failbit set, and
    // seekg does not move a stream whose failbit is set.
    in.clear();
    in.seekg(0, std::ios::beg);
    if (binary) {
        readBinaryLocked(in);
        return;
    }
    bool first = true;
    while (const UniChar* line = reader->readLine()) {
        size_t length = reader->lineLength();
        if (first && length > 0 && line[0] == kByteOrderMark) {
            // The rewind hands a UTF-16 file's byte-order mark back as the
            // first unit of the first line: it belongs to no key.
            ++line;
            --length;
        }
        first = false;
        // Empty lines and lines starting with a NUL unit are skipped. A later line holding only a
        // byte-order mark is skipped too.
        if (length == 0 || line[0] == 0) continue;
        if (length == 1 && line[0] == kByteOrderMark) continue;
        addLineLocked(line, length);
    }
}

void DictionaryCore::addLine(const UniChar* line, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    addLineLocked(line, length);
}

void DictionaryCore::addLineLocked(const UniChar* line, size_t length) {
    DictionaryLine parsed;
    // Lines the parser rejects (a "$" prefix that is not "$$$") are dropped silently.
    if (!parseDictionaryLine(line, length, parsed)) return;
    std::vector<uint8_t> key(parsed.keyLength);
    // Keys are narrowed to the low byte of each unit, so a key character above U+00FF aliases
    // another: U+0141 is stored as byte 0x41.
    for (size_t i = 0; i < parsed.keyLength; ++i) key[i] = static_cast<uint8_t>(line[parsed.keyStart + i] & 0xFF);
    const uint32_t keyLength = clamp32(key.size());
    ValueRef value = expandCharacterEscapes(line + parsed.valueStart, parsed.valueLength);
    // Until a version 2 file has loaded, major_ is 0 and entries go to the hash table. After one,
    // they join the binary table as raw value bytes.
    if (major_ < 2) {
        table_.insert(key.data(), keyLength, value);
        return;
    }
    binary_->insert(key.data(), keyLength, value.bytes(), value.byteLength());
}

ValueRef DictionaryCore::getString(const char* lookup, const quarn::TextEncoding* encoding) {
    // Null, empty and malformed lookups give an empty value without taking the lock.
    if (!lookup || !*lookup) return ValueRef();
    LookupKey parts;
    if (!parseLookupKey(lookup, parts)) return ValueRef();
    const uint8_t* key = reinterpret_cast<const uint8_t*>(parts.key);
    const uint32_t keyLength = clamp32(parts.keyLength);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ValueRef found;
        bool held = false;
        if (major_ < 2) {
            held = table_.find(key, keyLength, found);
        } else {
            const int64_t index = binary_->find(key, keyLength);
            if (index >= 0) {
                found = binary_->getValue(index);
                held = true;
            }
        }
        // A text longer than any the installer shows is no text of the
        // program's: the default text stands in for it.
        if (held && found.unitLength() <= kMaxValueUnits) return found;
    }
    // An unknown key with no "=" or nothing after it gives the empty value.
    if (parts.defaultLength == 0) return ValueRef();
    // An encoding with identifier 0 counts as none, and the bytes are then widened one to one, as
    // Latin-1.
    if (encoding && encoding->identifier != 0) {
        UnitBuffer units(0);
        convertBytesToUnicode(parts.defaultText, clamp32(parts.defaultLength), units, encoding);
        return expandCharacterEscapes(units.data(), units.size());
    }
    std::vector<UniChar> widened(parts.defaultLength);
    for (size_t i = 0; i < parts.defaultLength; ++i) widened[i] = static_cast<unsigned char>(parts.defaultText[i]);
    return expandCharacterEscapes(widened.data(), widened.size());
}

void DictionaryCore::readBinary(std::istream& in) {
    std::lock_guard<std::mutex> lock(mutex_);
    readBinaryLocked(in);
}

// The header is the magic followed by major, minor and flags bytes. From 2.1 on, a byte-order byte
// follows, and its low bit selects big-endian. A short header returns without changing anything.
void DictionaryCore::readBinaryLocked(std::istream& in) {
    BinaryInput input(in);
    std::vector<uint8_t> magic;
    if (!input.bytes(kBinaryMagicLength, magic)) return;
    uint8_t major = 0, minor = 0, flags = 0;
    if (!input.u8(major) || !input.u8(minor) || !input.u8(flags)) return;
    // Versions are compared as signed bytes, so a major of 0x80 or more is negative and matches no
    // branch.
    const int8_t majorVersion = static_cast<int8_t>(major);
    const int8_t minorVersion = static_cast<int8_t>(minor);
    if (majorVersion >= 2 && minorVersion >= 1) {
        uint8_t order = 0;
        if (!input.u8(order)) return;
        input.setBigEndian((order & 1) != 0);
    }
    // Every 2.x minor takes this path. A NUL is appended after the pool's bytes, so even an empty
    // pool allocates one byte.
    if (majorVersion == 2 && minorVersion >= 0) {
        std::vector<uint8_t> pool;
        uint32_t poolSize = 0;
        if (!input.u32(poolSize) || !input.bytes(poolSize, pool)) return;
        stringPool_.reset(new uint8_t[pool.size() + 1]);
        if (!pool.empty()) std::memcpy(stringPool_.get(), pool.data(), pool.size());
        stringPool_[pool.size()] = 0;
        const bool bigHost = hostByteOrder() == ByteOrder::kBigEndian;
        // The table is told to swap when the file's byte order differs from the host's. After
        // loading, the core reports version 2.7 whatever minor the file named.
        binary_->read(input, input.bigEndian() != bigHost);
        major_ = 2;
        minor_ = 7;
    } else if (majorVersion == 1 && minorVersion == 5) {
        // Version 1.5 is always read big-endian and 1.0 little-endian, whatever the order byte
        // says. Any other version is ignored.
        input.setBigEndian(true);
        readVersion15(input, flags);
    } else if (majorVersion == 1 && minorVersion == 0) {
        input.setBigEndian(false);
        readVersion10(input, flags);
    }
}

ValueRef DictionaryCore::decodeValue(const std::vector<uint8_t>& bytes, uint8_t flags, bool bigEndian) {
    // Non-zero flags name an 8-bit encoding for the conversion. units_ is reused as the output
    // buffer, so this must run under the lock.
    if (flags != 0) {
        quarn::TextEncoding encoding{flags};
        convertBytesToUnicode(reinterpret_cast<const char*>(bytes.data()), clamp32(bytes.size()), units_, &encoding);
        return ValueRef::fromUnits(units_.data(), clamp32(units_.size()));
    }
    // An odd trailing byte is dropped, so 5 bytes make 2 units. Example: little-endian bytes 41 00
    // give U+0041.
    std::vector<UniChar> units(bytes.size() / 2);
    for (size_t i = 0; i < units.size(); ++i) {
        const uint8_t a = bytes[2 * i], b = bytes[2 * i + 1];
        units[i] = bigEndian ? static_cast<UniChar>(a << 8 | b) : static_cast<UniChar>(b << 8 | a);
    }
    return ValueRef::fromUnits(units.data(), clamp32(units.size()));
}

void DictionaryCore::readVersion10(BinaryInput& in, uint8_t flags) {
    uint16_t recordCount = 0;
    // Each record takes 6 bytes (a 16-bit bucket and a 32-bit offset). holds() checks for that
    // room before the vectors are sized from the count.
    if (!in.u16(recordCount) || !in.holds(recordCount, 6)) return;
    std::vector<uint16_t> buckets(recordCount);
    std::vector<uint32_t> offsets(recordCount);
    for (uint16_t r = 0; r < recordCount; ++r)
        if (!in.u16(buckets[r]) || !in.u32(offsets[r])) return;
    // The last record only supplies the end offset, so fewer than two records hold no entries.
    if (recordCount < 2) return;
    uint64_t position = offsets[0];
    for (uint16_t r = 0; r + 1 < recordCount; ++r) {
        table_.startRecord();
        // position is a counter that is never checked against the stream, so the first offset only
        // sets where counting begins. Each entry adds 8 bytes of lengths plus its key and value,
        // until the next record's offset is reached.
        while (position < offsets[r + 1]) {
            uint32_t keyLength = 0, valueLength = 0;
            std::vector<uint8_t> key, value;
            if (!in.u32(keyLength) || !in.bytes(keyLength, key) || !in.u32(valueLength) ||
                !in.bytes(valueLength, value)) {
                return;
            }
            // A record for a bucket outside the table is read past and dropped.
            if (buckets[r] < HashTable::kBuckets)
                table_.addToRecord(buckets[r], key.data(), keyLength, decodeValue(value, flags, false));
            position += 8 + static_cast<uint64_t>(keyLength) + valueLength;
        }
    }
}

void DictionaryCore::readVersion15(BinaryInput& in, uint8_t flags) {
    uint32_t bucketCount = 0;
    if (!in.u32(bucketCount) || bucketCount == 0) return;
    std::vector<uint32_t> ends, lengths, buckets;
    if (!in.u32Array(bucketCount, ends)) return;
    // ends holds cumulative counts of lengths, so its last value is the total number of lengths to
    // read.
    const uint32_t lengthCount = ends.back();
    if (!in.u32Array(lengthCount, lengths) || !in.u16Array(bucketCount, buckets)) return;
    uint32_t previousEnd = 0;
    for (uint32_t b = 0; b < bucketCount; ++b) {
        const bool keep = buckets[b] < HashTable::kBuckets;
        // An end past the total is clamped, so lengths is not indexed beyond its size.
        const uint32_t end = ends[b] < lengthCount ? ends[b] : lengthCount;
        table_.startRecord();
        // Lengths come in pairs, key then value; an unpaired last length
        // names no entry.
        for (uint64_t j = previousEnd; j + 1 < end; j += 2) {
            std::vector<uint8_t> key, value;
            if (!in.bytes(lengths[j], key) || !in.bytes(lengths[j + 1], value)) return;
            if (keep) table_.addToRecord(buckets[b], key.data(), clamp32(key.size()), decodeValue(value, flags, true));
        }
        // previousEnd takes the unclamped end, so a bucket whose end is below the previous one
        // reads nothing.
        previousEnd = ends[b];
    }
}

}  // namespace quarn_private
