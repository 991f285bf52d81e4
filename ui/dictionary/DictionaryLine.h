// The text form of a dictionary line and of its values: where the key and
// the value of a line lie, and the expansion of backslash and caret escapes
// and of named and numeric characters ("#{amp}", "#{U+00E9}") in values.
//
// Thread safety: no state; safe for concurrent use.
#ifndef JRX_UI_DICTIONARY_DICTIONARYLINE_H
#define JRX_UI_DICTIONARY_DICTIONARYLINE_H

#include <cstddef>

#include "ui/dictionary/ValueRef.h"

namespace quarn_private {

// The key and the value of an accepted line, as positions inside it.
struct DictionaryLine {
    size_t keyStart = 0;
    size_t keyLength = 0;
    size_t valueStart = 0;
    size_t valueLength = 0;
};

// Parses `length` units of one line. False when the line is rejected (its
// entry text starts with "$" but not with "$$$"). The entry text is what lies
// between the first two quotation marks that no backslash escapes (from the
// first one to the end when there is no second), or the whole line without
// one; the key runs from after an optional "$$$" to the first "=", the value
// from after it to the end of the entry text.
bool parseDictionaryLine(const UniChar* line, size_t length, DictionaryLine& out);

// Backslash and caret escapes, then named and numeric characters.
ValueRef expandCharacterEscapes(const UniChar* units, size_t count);

// Named and numeric characters only.
ValueRef expandEntityEscapes(const UniChar* units, size_t count);

struct NamedCharacter {
    const char* name;
    UniChar unit;
};

// The table of named characters (`count` := its length).
const NamedCharacter* namedCharacters(size_t& count);

}  // namespace quarn_private

#endif
