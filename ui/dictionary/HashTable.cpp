/*
 * Implements the key hash, the keys and entries that write themselves as dictionary lines, and the
 * map-backed table. An entry's text form is a quotation mark, the key bytes widened to UTF-16
 * units, an equals sign, the escaped value, a closing quotation mark and a newline, all in host
 * order. The table files each key's bytes as a std::string together with the record number that
 * supplied it. startRecord() advances that number so that addToRecord() can tell entries of the
 * current record from earlier ones, while insert() always overwrites.
 */
#include "ui/dictionary/HashTable.h"

#include <cstring>
#include <vector>

namespace quarn_private {

namespace {

// With `swap`, the two bytes trade places (0x1234 becomes 0x3412); the unit is then written in the
// host's byte order.
void putUnit(std::ostream& out, UniChar unit, bool swap) {
    if (swap) unit = static_cast<UniChar>((unit << 8) | (unit >> 8));
    out.write(reinterpret_cast<const char*>(&unit), sizeof unit);
}

}  // namespace

ByteOrder hostByteOrder() {
    // On a little-endian host the lowest-addressed byte of 1 is 1; on a big-endian host it is 0.
    const uint16_t probe = 1;
    return *reinterpret_cast<const uint8_t*>(&probe) == 1 ? ByteOrder::kLittleEndian : ByteOrder::kBigEndian;
}

uint32_t hashKeyBytes(const uint8_t* bytes, uint32_t length, uint32_t modulus) {
    if (length == 0 || modulus == 0) return 0;
    // Keys under five bytes hash every byte. A 10-byte key has step 2, so only bytes 0, 2, 4, 6
    // and 8 count. Since h stays below `modulus`, h * 32 + 255 cannot overflow 64 bits. For
    // example, "ab" gives 97 * 32 + 98 = 3202, and 3202 mod 1021 = 139.
    const uint32_t step = length < 5 ? 1 : length / 5;
    uint64_t h = 0;
    for (uint64_t i = 0; i < length; i += step) h = (h * 32 + bytes[i]) % modulus;
    return static_cast<uint32_t>(h);
}

ByteRunKey::ByteRunKey(const uint8_t* bytes, uint32_t length) : ByteRunKey(bytes, length, false) {}

ByteRunKey::ByteRunKey(const uint8_t* bytes, uint32_t length, bool copy)
    : bytes_(nullptr), length_(bytes ? length : 0), owned_(copy) {
    if (length_ == 0) return;
    if (copy) {
        uint8_t* own = new uint8_t[length_];
        std::memcpy(own, bytes, length_);
        bytes_ = own;
    } else {
        bytes_ = bytes;
    }
}

ByteRunKey::~ByteRunKey() {
    if (owned_) delete[] bytes_;
}

void ByteRunKey::write(std::ostream& out, bool raw, const quarn::TextEncoding*) {
    if (raw) {
        if (length_) out.write(reinterpret_cast<const char*>(bytes_), length_);
        return;
    }
    // Each key byte becomes one unit 0x00XX, unswapped.
    putUnit(out, 0x0022, false);
    for (uint32_t i = 0; i < length_; ++i) putUnit(out, bytes_[i], false);
    putUnit(out, 0x003D, false);
}

uint32_t ByteRunKey::hash(uint32_t modulus) const {
    return hashKeyBytes(bytes_, length_, modulus);
}

bool ByteRunKey::equals(const HashItem& other) const {
    const ByteRunKey* key = dynamic_cast<const ByteRunKey*>(&other);
    if (!key || key->length_ != length_) return false;
    // Two empty keys are equal whatever their pointers, including null.
    return length_ == 0 || std::memcmp(key->bytes_, bytes_, length_) == 0;
}

DictionaryEntry::DictionaryEntry(const uint8_t* key, uint32_t keyLength, const ValueRef& value)
    : ByteRunKey(key, keyLength, true), value_(value) {}

void DictionaryEntry::write(std::ostream& out, bool raw, const quarn::TextEncoding* encoding) {
    ByteRunKey::write(out, raw, encoding);
    writeValueText(out, raw, encoding, false);
}

void DictionaryEntry::writeKey(std::ostream& out, bool raw) {
    ByteRunKey::write(out, raw, nullptr);
}

void DictionaryEntry::writeValue(std::ostream& out, bool raw, const quarn::TextEncoding* encoding, ByteOrder order) {
    // Only raw output is ever swapped; text output is always in host order.
    writeValueText(out, raw, encoding, raw && order != hostByteOrder());
}

void DictionaryEntry::writeValueText(std::ostream& out, bool raw, const quarn::TextEncoding* encoding, bool swap) {
    const UniChar* units = value_.units();
    const uint32_t count = value_.unitLength();
    if (!raw) {
        for (uint32_t i = 0; i < count; ++i) {
            switch (units[i]) {
                case 0x000A:
                    putUnit(out, '\\', false);
                    putUnit(out, 'n', false);
                    break;
                case 0x0022:
                    putUnit(out, '\\', false);
                    putUnit(out, '"', false);
                    break;
                case 0x000D:
                    putUnit(out, '\\', false);
                    putUnit(out, 'r', false);
                    break;
                default:
                    putUnit(out, units[i], false);
            }
        }
        putUnit(out, 0x0022, false);
        putUnit(out, 0x000A, false);
        return;
    }
    if (encoding) {
        const uint32_t size = byteLengthOfUnicode(units, count, encoding);
        std::vector<char> bytes(size);
        convertUnicodeToBytes(units, count, bytes.data(), size, encoding);
        out.write(bytes.data(), static_cast<std::streamsize>(size - 1));  // without the zero byte
        return;
    }
    for (uint32_t i = 0; i < count; ++i) putUnit(out, units[i], swap);
}

HashTable::HashTable() : record_(0) {}

namespace {

// A zero length never reads `key`, so a null key maps to the empty string.
std::string keyText(const uint8_t* key, uint32_t length) {
    return length ? std::string(reinterpret_cast<const char*>(key), length) : std::string();
}

}  // namespace

void HashTable::insert(const uint8_t* key, uint32_t length, const ValueRef& value) {
    // operator[] makes the entry if it is missing. Record 0 marks it as coming from no record, so
    // an addToRecord() after a startRecord() replaces it.
    Entry& entry = entries_[keyText(key, length)];
    entry.value = value;
    entry.record = 0;
}

void HashTable::startRecord() {
    ++record_;
}

void HashTable::addToRecord(uint32_t bucket, const uint8_t* key, uint32_t length, const ValueRef& value) {
    // An entry filed under the wrong bucket could never be found by the file's lookup, so it is
    // dropped.
    if (hashKeyBytes(key, length, kBuckets) != bucket) return;
    // emplace leaves an existing entry untouched; placed.second is true only for a new key.
    const auto placed = entries_.emplace(keyText(key, length), Entry{value, record_});
    Entry& entry = placed.first->second;
    if (placed.second || entry.record == record_) return;  // new, or an earlier entry of this record wins
    entry.value = value;
    entry.record = record_;
}

// On a miss, `value` keeps what the caller put in it.
bool HashTable::find(const uint8_t* key, uint32_t length, ValueRef& value) const {
    const auto found = entries_.find(keyText(key, length));
    if (found == entries_.end()) return false;
    value = found->second.value;
    return true;
}

}  // namespace quarn_private
