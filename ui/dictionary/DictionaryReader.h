// Line readers of text dictionaries: UTF-16 in either byte order, or 8-bit
// text in the system's 8-bit encoding. A reader hands out one line at a time
// from a byte stream it borrows.
//
// Thread safety: one thread at a time.
#ifndef JRX_UI_DICTIONARY_DICTIONARYREADER_H
#define JRX_UI_DICTIONARY_DICTIONARYREADER_H

#include <istream>
#include <memory>

#include "ui/dictionary/TextConverter.h"

namespace quarn_private {

class DictionaryReader {
public:
    // The reader for `in`, chosen from its first two bytes: a UTF-16
    // byte-order mark gives a UTF-16 reader (those two bytes consumed), any
    // other start an 8-bit reader (the stream rewound to its start).
    static std::unique_ptr<DictionaryReader> create(std::istream& in);

    virtual ~DictionaryReader() {}
    DictionaryReader(const DictionaryReader&) = delete;
    DictionaryReader& operator=(const DictionaryReader&) = delete;

    // The next line, NUL-terminated, valid until the next call; null at the
    // end of the input. A line end (CR, LF; in UTF-16 also U+2028, U+2029)
    // ends a line even when it is empty.
    virtual const UniChar* readLine() = 0;
    // The length in units of the line readLine() gave last.
    size_t lineLength() const { return line_.size() ? line_.size() - 1 : 0; }

protected:
    explicit DictionaryReader(std::istream& in) : in_(&in), line_(256) {}
    // The next byte of the stream, or -1 at its end.
    int nextByte() { return in_->rdbuf() ? in_->rdbuf()->sbumpc() : -1; }

    std::istream* in_;
    UnitBuffer line_;
};

// UTF-16 in the host's byte order.
class UnicodeReader : public DictionaryReader {
public:
    explicit UnicodeReader(std::istream& in) : DictionaryReader(in) {}
    const UniChar* readLine() override;

protected:
    // The next unit; false at the end of the input, at a U+0000 unit, and at
    // a single byte left over at the end of an odd-length file.
    virtual bool readUnit(UniChar& unit);
};

// UTF-16 in the other byte order.
class ByteSwapUnicodeReader : public UnicodeReader {
public:
    explicit ByteSwapUnicodeReader(std::istream& in) : UnicodeReader(in) {}

protected:
    bool readUnit(UniChar& unit) override;
};

// 8-bit text, decoded line by line in the system's 8-bit encoding.
class MultibyteReader : public DictionaryReader {
public:
    explicit MultibyteReader(std::istream& in) : DictionaryReader(in), bytes_(256) {}
    const UniChar* readLine() override;

private:
    const UniChar* finishLine();
    ByteBuffer bytes_;
};

}  // namespace quarn_private

#endif
