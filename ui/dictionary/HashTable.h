// The dictionary's in-memory hash table: items chained in 1021 buckets, keyed
// by runs of 8-bit bytes, and the entries (a key and its UTF-16 value) that
// it holds for text dictionaries and old binary ones. The entries can write
// themselves back in the text form of a dictionary.
//
// Thread safety: one thread at a time (the dictionary locks around it).
#ifndef JRX_UI_DICTIONARY_HASHTABLE_H
#define JRX_UI_DICTIONARY_HASHTABLE_H

#include <cstdint>
#include <ostream>

#include "ui/dictionary/TextConverter.h"
#include "ui/dictionary/ValueRef.h"

namespace quarn_private {

enum class ByteOrder { kLittleEndian, kBigEndian };

// The byte order of this machine.
ByteOrder hostByteOrder();

// The key hash shared by both stores: about five sampled bytes folded modulo
// `modulus`; an empty key hashes to 0.
uint32_t hashKeyBytes(const uint8_t* bytes, uint32_t length, uint32_t modulus);

class HashItem {
public:
    HashItem() : next(nullptr) {}
    virtual ~HashItem() {}
    HashItem(const HashItem&) = delete;
    HashItem& operator=(const HashItem&) = delete;

    // Writes the item: `raw` as bytes, otherwise in the text form (UTF-16 in
    // the host's byte order).
    virtual void write(std::ostream& out, bool raw, const quarn::TextEncoding* encoding) = 0;
    // The key alone, the value alone; both write the whole item unless an
    // item knows better.
    virtual void writeKey(std::ostream& out, bool raw) { write(out, raw, nullptr); }
    virtual void writeValue(std::ostream& out, bool raw, const quarn::TextEncoding* encoding, ByteOrder order) {
        (void)order;
        write(out, raw, encoding);
    }
    virtual uint32_t hash(uint32_t modulus) const = 0;
    virtual bool equals(const HashItem& other) const = 0;

    // The next item of the same bucket.
    HashItem* next;
};

// A key of 8-bit bytes: a view of bytes it does not own (lookups) or an owned
// copy.
class ByteRunKey : public HashItem {
public:
    // A view of `length` bytes at `bytes` (not copied).
    ByteRunKey(const uint8_t* bytes, uint32_t length);
    // A copy of `length` bytes at `bytes` when `copy` is set.
    ByteRunKey(const uint8_t* bytes, uint32_t length, bool copy);
    ~ByteRunKey() override;

    const uint8_t* keyBytes() const { return bytes_; }
    uint32_t keyLength() const { return length_; }

    // Raw: the key bytes; text: a quotation mark, the bytes widened to units,
    // an equals sign.
    void write(std::ostream& out, bool raw, const quarn::TextEncoding* encoding) override;
    uint32_t hash(uint32_t modulus) const override;
    bool equals(const HashItem& other) const override;

private:
    const uint8_t* bytes_;
    uint32_t length_;
    bool owned_;
};

// One entry: an owned key and its value.
class DictionaryEntry : public ByteRunKey {
public:
    DictionaryEntry(const uint8_t* key, uint32_t keyLength, const ValueRef& value);

    const ValueRef& value() const { return value_; }

    // The key, then the value: in text form one dictionary line.
    void write(std::ostream& out, bool raw, const quarn::TextEncoding* encoding) override;
    void writeKey(std::ostream& out, bool raw) override;
    // The value alone; raw with `order` other than the host's: every unit
    // byte-swapped.
    void writeValue(std::ostream& out, bool raw, const quarn::TextEncoding* encoding, ByteOrder order) override;

private:
    void writeValueText(std::ostream& out, bool raw, const quarn::TextEncoding* encoding, bool swap);
    ValueRef value_;
};

class HashTable {
public:
    static constexpr uint32_t kBuckets = 1021;

    HashTable();
    ~HashTable();
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;

    // Takes `item` and makes it the head of its bucket.
    void insert(HashItem* item);
    // Takes `item` and chains it into bucket `bucket` (below kBuckets) after
    // `after` (null: as the head); returns the item, to chain the next one.
    HashItem* chainAfter(uint32_t bucket, HashItem* after, HashItem* item);
    // The first item equal to `key`, or null; remembered for remove().
    HashItem* find(const HashItem& key);
    // Unlinks the first item equal to `key` and hands it over (null: none).
    HashItem* remove(const HashItem& key);

private:
    HashItem* heads_[kBuckets];
    // The find cursor: the bucket of the last find and the predecessor of
    // the item it found (null for a bucket head).
    uint32_t cursorBucket_;
    HashItem* cursorPrevious_;
};

}  // namespace quarn_private

#endif
