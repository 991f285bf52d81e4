// ZString: a handle to a localised text (UTF-16), as the dictionary hands it
// out. A handle stays valid after the dictionary that gave it is destroyed.
//
// Thread safety: handles to the same text may be used on different threads at
// once (the text is immutable and its count atomic); one handle object is
// used by one thread at a time.
#ifndef JRX_UI_DICTIONARY_ZSTRING_H
#define JRX_UI_DICTIONARY_ZSTRING_H

#include <cstdint>

#include "ui/dictionary/ValueRef.h"

namespace quarn {

class ZString {
public:
    // The empty string.
    ZString() {}
    explicit ZString(const quarn_private::ValueRef& value) : value_(value) {}

    // The number of UTF-16 units plus 1: room for the text and a NUL.
    uint32_t getBufferLength() const { return value_.unitLength() + 1; }

    // Writes as much of the text as fits in `size` units with room for a NUL,
    // then the NUL. When the text did not fit and `throwIfCut` is set, raises
    // TZErrException(kBuffer) after the cut copy; a null buffer or a size of
    // 0 writes nothing (and raises with `throwIfCut`).
    void copyTo(uint16_t* buffer, uint32_t size, bool throwIfCut) const;

    const quarn_private::ValueRef& value() const { return value_; }

private:
    quarn_private::ValueRef value_;
};

}  // namespace quarn

#endif
