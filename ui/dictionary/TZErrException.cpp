/*
 * Spells the code's four bytes, high byte first, as the text of what(), with '?' for any
 * unprintable byte.
 */
#include "ui/dictionary/TZErrException.h"

namespace quarn {

TZErrException::TZErrException(uint32_t code) : code_(code) {
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
        text_[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    text_[4] = '\0';
}

}  // namespace quarn
