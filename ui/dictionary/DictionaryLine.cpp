/*
 * Parses one text dictionary line into key and value spans and expands the escapes in a value.
 * Expansion runs in two passes: first backslash and caret pairs, then "#{...}" entities. An entity
 * is either a name from the table or up to four hex digits with an optional "U+" or "u" prefix.
 * namedCharacters() exposes the name table to other code.
 */
#include "ui/dictionary/DictionaryLine.h"

#include <cstring>
#include <limits>
#include <vector>

namespace quarn_private {

namespace {

const NamedCharacter kNamedCharacters[] = {
    // The dictionary's own names.
    {"endl", 0x000D},
    {"tab", 0x0009},
    {"cr", 0x000D},
    {"lf", 0x000A},
    // The Latin-1 character names of HTML 4.01, U+00A0 to U+00FF.
    {"nbsp", 0x00A0},
    {"iexcl", 0x00A1},
    {"cent", 0x00A2},
    {"pound", 0x00A3},
    {"curren", 0x00A4},
    {"yen", 0x00A5},
    {"brvbar", 0x00A6},
    {"sect", 0x00A7},
    {"uml", 0x00A8},
    {"copy", 0x00A9},
    {"ordf", 0x00AA},
    {"laquo", 0x00AB},
    {"not", 0x00AC},
    {"shy", 0x00AD},
    {"reg", 0x00AE},
    {"macr", 0x00AF},
    {"deg", 0x00B0},
    {"plusmn", 0x00B1},
    {"sup2", 0x00B2},
    {"sup3", 0x00B3},
    {"acute", 0x00B4},
    {"micro", 0x00B5},
    {"para", 0x00B6},
    {"middot", 0x00B7},
    {"cedil", 0x00B8},
    {"sup1", 0x00B9},
    {"ordm", 0x00BA},
    {"raquo", 0x00BB},
    {"frac14", 0x00BC},
    {"frac12", 0x00BD},
    {"frac34", 0x00BE},
    {"iquest", 0x00BF},
    {"Agrave", 0x00C0},
    {"Aacute", 0x00C1},
    {"Acirc", 0x00C2},
    {"Atilde", 0x00C3},
    {"Auml", 0x00C4},
    {"Aring", 0x00C5},
    {"AElig", 0x00C6},
    {"Ccedil", 0x00C7},
    {"Egrave", 0x00C8},
    {"Eacute", 0x00C9},
    {"Ecirc", 0x00CA},
    {"Euml", 0x00CB},
    {"Igrave", 0x00CC},
    {"Iacute", 0x00CD},
    {"Icirc", 0x00CE},
    {"Iuml", 0x00CF},
    {"ETH", 0x00D0},
    {"Ntilde", 0x00D1},
    {"Ograve", 0x00D2},
    {"Oacute", 0x00D3},
    {"Ocirc", 0x00D4},
    {"Otilde", 0x00D5},
    {"Ouml", 0x00D6},
    {"times", 0x00D7},
    {"Oslash", 0x00D8},
    {"Ugrave", 0x00D9},
    {"Uacute", 0x00DA},
    {"Ucirc", 0x00DB},
    {"Uuml", 0x00DC},
    {"Yacute", 0x00DD},
    {"THORN", 0x00DE},
    {"szlig", 0x00DF},
    {"agrave", 0x00E0},
    {"aacute", 0x00E1},
    {"acirc", 0x00E2},
    {"atilde", 0x00E3},
    {"auml", 0x00E4},
    {"aring", 0x00E5},
    {"aelig", 0x00E6},
    {"ccedil", 0x00E7},
    {"egrave", 0x00E8},
    {"eacute", 0x00E9},
    {"ecirc", 0x00EA},
    {"euml", 0x00EB},
    {"igrave", 0x00EC},
    {"iacute", 0x00ED},
    {"icirc", 0x00EE},
    {"iuml", 0x00EF},
    {"eth", 0x00F0},
    {"ntilde", 0x00F1},
    {"ograve", 0x00F2},
    {"oacute", 0x00F3},
    {"ocirc", 0x00F4},
    {"otilde", 0x00F5},
    {"ouml", 0x00F6},
    {"divide", 0x00F7},
    {"oslash", 0x00F8},
    {"ugrave", 0x00F9},
    {"uacute", 0x00FA},
    {"ucirc", 0x00FB},
    {"uuml", 0x00FC},
    {"yacute", 0x00FD},
    {"thorn", 0x00FE},
    {"yuml", 0x00FF},
    // The special-character names of HTML 4.01.
    {"quot", 0x0022},
    {"amp", 0x0026},
    {"lt", 0x003C},
    {"gt", 0x003E},
    {"OElig", 0x0152},
    {"oelig", 0x0153},
    {"Scaron", 0x0160},
    {"scaron", 0x0161},
    {"Yuml", 0x0178},
    {"circ", 0x02C6},
    {"tilde", 0x02DC},
    {"ensp", 0x2002},
    {"emsp", 0x2003},
    {"thinsp", 0x2009},
    {"zwnj", 0x200C},
    {"zwj", 0x200D},
    {"lrm", 0x200E},
    {"rlm", 0x200F},
    {"ndash", 0x2013},
    {"mdash", 0x2014},
    {"lsquo", 0x2018},
    {"rsquo", 0x2019},
    {"sbquo", 0x201A},
    {"ldquo", 0x201C},
    {"rdquo", 0x201D},
    {"bdquo", 0x201E},
    {"dagger", 0x2020},
    {"Dagger", 0x2021},
    {"permil", 0x2030},
    {"lsaquo", 0x2039},
    {"rsaquo", 0x203A},
    {"euro", 0x20AC},
};

// Maps the character after an escape marker to the unit it stands for.
struct Escape {
    UniChar character;
    UniChar result;
};

const Escape kBackslashEscapes[] = {
    {'"', 0x0022}, {'n', 0x000A}, {'r', 0x000D}, {'t', 0x0009}, {'b', 0x0008},
};

const Escape kCaretEscapes[] = {
    {'Q', 0x0022}, {'[', 0x201C}, {']', 0x201D}, {'{', 0x2018}, {'}', 0x2019}, {'C', 0x00A9},
    {'R', 0x00AE}, {'T', 0x2122}, {'D', 0x00B0}, {'B', 0x2022}, {'#', 0x2318}, {'!', 0x00AC},
    {'I', 0x2206}, {'S', 0x2211}, {'n', 0x000A}, {'r', 0x000D},
};

// Tried in this order; the empty prefix last.
const char* const kNumericPrefixes[] = {"U+", "u", ""};

// A linear search in which the first matching row wins.
template <size_t N>
bool lookupEscape(const Escape (&table)[N], UniChar character, UniChar& result) {
    for (const Escape& e : table) {
        if (e.character == character) {
            result = e.result;
            return true;
        }
    }
    return false;
}

// Whether the units at `at` (with `left` of them) begin with the ASCII `text`.
bool startsWith(const UniChar* at, size_t left, const char* text) {
    const size_t n = std::strlen(text);
    if (n > left) return false;
    for (size_t i = 0; i < n; ++i)
        if (at[i] != static_cast<unsigned char>(text[i])) return false;
    return true;
}

// Gives the value of a hex digit, accepting both letter cases, or -1 for anything else.
int hexValue(UniChar unit) {
    if (unit >= '0' && unit <= '9') return unit - '0';
    if (unit >= 'A' && unit <= 'F') return unit - 'A' + 10;
    if (unit >= 'a' && unit <= 'f') return unit - 'a' + 10;
    return -1;
}

// Caps the unit count at UINT32_MAX / 2, so twice the count still fits in 32 bits.
ValueRef toValue(const std::vector<UniChar>& units) {
    const size_t limit = std::numeric_limits<uint32_t>::max() / 2;
    const size_t count = units.size() < limit ? units.size() : limit;
    return ValueRef::fromUnits(units.data(), static_cast<uint32_t>(count));
}

// Expands the named or numeric character whose "#" is at in[at]; true, with
// `unit` and `end` (the position of its "}"), when there is one.
bool expandOneEntity(const UniChar* in, size_t count, size_t at, UniChar& unit, size_t& end) {
    // in[at] is "#" and in[at+1] is "{", so the name starts two units later. Names are tried
    // before numbers, which makes "#{amp}" a name while "#{a}" falls through to hex.
    const size_t start = at + 2;
    for (const NamedCharacter& named : kNamedCharacters) {
        const size_t n = std::strlen(named.name);
        // A name matches only when "}" follows it directly. Example: "#{copy}" gives U+00A9, with
        // end at the "}".
        if (startsWith(in + start, count - start, named.name) && start + n < count && in[start + n] == '}') {
            unit = named.unit;
            end = start + n;
            return true;
        }
    }
    // The empty prefix comes last so that "U+" and "u" are stripped first. Once a prefix matches
    // with a unit after it, its result is final and no later prefix is tried.
    for (const char* prefix : kNumericPrefixes) {
        const size_t n = std::strlen(prefix);
        if (!startsWith(in + start, count - start, prefix) || start + n >= count) continue;
        size_t position = start + n;
        unsigned value = 0;
        int digits = 0;
        // At most four digits are read, so "#{10000}" fails because the fifth digit is not "}",
        // and it stays literal. "#{U+41}" gives U+0041.
        while (position < count && digits < 4 && hexValue(in[position]) >= 0) {
            value = value * 16 + static_cast<unsigned>(hexValue(in[position]));
            ++digits;
            ++position;
        }
        if (digits == 0 || position >= count || in[position] != '}') return false;
        unit = static_cast<UniChar>(value);
        end = position;
        return true;
    }
    return false;
}

std::vector<UniChar> entityExpanded(const UniChar* in, size_t count) {
    std::vector<UniChar> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        UniChar unit;
        size_t end;
        // count - i >= 4 requires room for "#{", one unit and "}". When expansion fails, the "#"
        // is copied and scanning goes on with the next unit.
        if (in[i] == '#' && count - i >= 4 && in[i + 1] == '{' && expandOneEntity(in, count, i, unit, end)) {
            out.push_back(unit);
            i = end;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

}  // namespace

// Returns the table and sets count to its number of rows.
const NamedCharacter* namedCharacters(size_t& count) {
    count = sizeof kNamedCharacters / sizeof kNamedCharacters[0];
    return kNamedCharacters;
}

// Uses the text between the first unescaped quote and the next one, or the whole line when there
// is no quote. A quote preceded by a backslash does not count, and an opening quote with no
// closing one runs to the end of the line.
bool parseDictionaryLine(const UniChar* line, size_t length, DictionaryLine& out) {
    auto unescapedQuote = [&](size_t from) {
        for (size_t i = from; i < length; ++i)
            if (line[i] == '"' && (i == 0 || line[i - 1] != '\\')) return i;
        return length;
    };
    size_t start = 0;
    size_t end = length;
    const size_t open = unescapedQuote(0);
    if (open < length) {
        start = open + 1;
        end = unescapedQuote(start);
    }
    size_t keyStart = start;
    if (start < end && line[start] == '$') {
        // A "$" that does not begin "$$$" rejects the line. Example: the quoted line "$$$/A=x"
        // gives key "/A" and value "x".
        if (end - start < 3 || line[start + 1] != '$' || line[start + 2] != '$') return false;
        keyStart = start + 3;
    }
    size_t equals = keyStart;
    while (equals < end && line[equals] != '=') ++equals;
    out.keyStart = keyStart;
    out.keyLength = equals - keyStart;
    // Without an "=", the key runs to the end and the value is empty.
    out.valueStart = equals < end ? equals + 1 : end;
    out.valueLength = end - out.valueStart;
    return true;
}

ValueRef expandCharacterEscapes(const UniChar* units, size_t count) {
    std::vector<UniChar> out;
    out.reserve(count);
    // escape holds the pending marker, backslash or caret, or 0 when none is pending.
    UniChar escape = 0;
    for (size_t i = 0; i < count; ++i) {
        const UniChar unit = units[i];
        if (!escape) {
            if (unit == '\\' || unit == '^') {
                escape = unit;
            } else {
                out.push_back(unit);
            }
            continue;
        }
        UniChar result;
        const bool found =
            escape == '\\' ? lookupEscape(kBackslashEscapes, unit, result) : lookupEscape(kCaretEscapes, unit, result);
        if (found) {
            out.push_back(result);
        } else {
            out.push_back(escape);
            if (unit != escape) out.push_back(unit);
        }
        escape = 0;
    }
    // A marker at the very end of the text is kept literally.
    if (escape) out.push_back(escape);
    // Entities are expanded on the already-escaped text, so a backslash before "#" does not stop
    // an entity: backslash followed by "#{amp}" gives a backslash and "&".
    return toValue(entityExpanded(out.data(), out.size()));
}

// Runs only the entity pass, so backslash and caret stay literal.
ValueRef expandEntityEscapes(const UniChar* units, size_t count) {
    return toValue(entityExpanded(units, count));
}

}  // namespace quarn_private
