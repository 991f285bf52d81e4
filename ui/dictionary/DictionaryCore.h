// DictionaryCore: the loaded dictionary behind quarn::Dictionary: the hash
// table (text dictionaries, binary versions 1.0 and 1.5) and the binary table
// (binary version 2, and text lines loaded after such a file), with loading
// and the lookup that never fails.
//
// Thread safety: safe for concurrent use; every operation holds the
// dictionary's lock (a lookup moves the hash table's find cursor).
#ifndef JRX_UI_DICTIONARY_DICTIONARYCORE_H
#define JRX_UI_DICTIONARY_DICTIONARYCORE_H

#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/dictionary/BinaryInput.h"
#include "ui/dictionary/FastArray.h"
#include "ui/dictionary/HashTable.h"
#include "ui/dictionary/TextConverter.h"
#include "ui/dictionary/ValueRef.h"

namespace quarn_private {

class DictionaryCore {
public:
    // The longest value a lookup answers, in UTF-16 units: several times the
    // longest text the installer shows. A longer one (it would stretch the
    // window past the screen) gives the lookup's default text instead.
    static constexpr uint32_t kMaxValueUnits = 1024;

    DictionaryCore();
    ~DictionaryCore();
    DictionaryCore(const DictionaryCore&) = delete;
    DictionaryCore& operator=(const DictionaryCore&) = delete;

    // Reads one dictionary file, text or binary, into the stores. Raises
    // TZErrException on conversion errors and whatever the stream raises.
    void load(std::istream& in);
    // The text for a lookup string "$$$<key>=<default>" (see Dictionary); a
    // value over kMaxValueUnits counts as none.
    ValueRef getString(const char* lookup, const quarn::TextEncoding* encoding);
    // Parses one text line (`length` units) and stores its entry.
    void addLine(const UniChar* line, size_t length);
    // Reads a binary dictionary from the start of `in`.
    void readBinary(std::istream& in);

    // The table kind: 0.0 until a version 2 file is loaded, then 2.7.
    int8_t majorVersion() const;
    uint8_t minorVersion() const;
    // The binary table (tests).
    const FastArray& binaryTable() const { return *binary_; }

private:
    void addLineLocked(const UniChar* line, size_t length);
    void readBinaryLocked(std::istream& in);
    void readVersion10(BinaryInput& in, uint8_t flags);
    void readVersion15(BinaryInput& in, uint8_t flags);
    // The value of a version 1 entry: UTF-16 in the file's byte order with
    // flags 0, else 8-bit text in the encoding the flags name.
    ValueRef decodeValue(const std::vector<uint8_t>& bytes, uint8_t flags, bool bigEndian);

    mutable std::mutex mutex_;
    HashTable table_;
    FastArray* binary_;
    int8_t major_;
    uint8_t minor_;
    std::unique_ptr<uint8_t[]> stringPool_;
    UnitBuffer units_;
};

}  // namespace quarn_private

#endif
