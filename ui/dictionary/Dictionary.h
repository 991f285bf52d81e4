// Dictionary: a localisation dictionary that maps keys of 8-bit bytes to
// UTF-16 texts, loaded from text or binary dictionary files, and looked up
// with strings of the form "$$$/JRX/ProgressComplete=complete": a "$$$"
// marker, the key, "=" and a default text. A lookup never fails: a key the
// dictionary does not hold gives the default text (backslash and caret
// escapes and named characters expanded), and no default text the empty
// string.
//
// Failures of loading and of conversions are raised as TZErrException;
// callers catch everything around load().
//
// Thread safety: safe for concurrent use (lookups may run on several threads
// while another loads). Texts handed out stay valid after the dictionary is
// destroyed.
#ifndef JRX_UI_DICTIONARY_DICTIONARY_H
#define JRX_UI_DICTIONARY_DICTIONARY_H

#include <istream>

#include "ui/dictionary/TextConverter.h"
#include "ui/dictionary/TZErrException.h"
#include "ui/dictionary/ZString.h"

namespace quarn_private {
class DictionaryCore;
}

namespace quarn {

class Dictionary {
public:
    Dictionary();
    ~Dictionary();
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    // Adds the entries of one dictionary file, read from the start of `in`
    // (which must be able to seek). An empty or unreadable stream adds
    // nothing. Loading several files adds to the same dictionary; a key
    // loaded again takes the later value.
    void load(std::istream& in);

    // The text for `lookup` (NUL-terminated; null gives the empty string).
    // The default text is widened byte by byte, or decoded with `encoding`
    // when one with a non-zero identifier is given (only then may this
    // raise TZErrException).
    ZString getString(const char* lookup, const TextEncoding* encoding = nullptr) const;

    // The loaded stores (tests).
    quarn_private::DictionaryCore& core() const { return *core_; }

private:
    quarn_private::DictionaryCore* core_;
};

}  // namespace quarn

#endif
