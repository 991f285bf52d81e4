// The dictionary's in-memory table of text dictionaries and old binary
// ones: UTF-16 values keyed by runs of 8-bit bytes. Also the key hash that
// the binary formats file their keys under, and the entries (a key and its
// value) that write themselves back in the text form of a dictionary.
//
// Thread safety: one thread at a time (the dictionary locks around it).
#ifndef JRX_UI_DICTIONARY_HASHTABLE_H
#define JRX_UI_DICTIONARY_HASHTABLE_H

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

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
    HashItem() {}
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

// The keys and values of text dictionaries and of binary dictionaries of
// versions 1.0 and 1.5. Held in an ordered map, so that no set of keys, such
// as many that share a bucket of the files' own hash, makes loading or a
// lookup slower than log n comparisons of keys; lookups answer what the
// files' 1021 hash buckets answer.
class HashTable {
public:
    // The buckets the old binary files list their entries under.
    static constexpr uint32_t kBuckets = 1021;

    HashTable();
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;

    // Stores `value` for the key of `length` bytes at `key`, in place of the
    // value it had.
    void insert(const uint8_t* key, uint32_t length, const ValueRef& value);

    // Old binary files list their entries bucket by bucket, one record per
    // bucket. A lookup there finds the first entry with its key in the
    // bucket the key hashes to, and a record's entries come before the ones
    // its bucket held: so an entry replaces an earlier value of its key
    // unless it comes from the same record. startRecord() begins a record;
    // addToRecord() takes one entry the file lists under `bucket`. An entry
    // under a bucket its key does not hash to could never be found and is
    // dropped.
    void startRecord();
    void addToRecord(uint32_t bucket, const uint8_t* key, uint32_t length, const ValueRef& value);

    // `value` := the value of the key; false (value untouched) when the
    // table holds none.
    bool find(const uint8_t* key, uint32_t length, ValueRef& value) const;
    // How many keys the table holds.
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        ValueRef value;
        uint64_t record;  // the record it came from; 0 for insert()
    };
    std::map<std::string, Entry> entries_;
    uint64_t record_;
};

}  // namespace quarn_private

#endif
