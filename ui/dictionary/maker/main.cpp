// jrx_make_dictionary: makes the bundle's dictionary files at build time.
//
//   jrx_make_dictionary keys <sources list> <dictionary> <key list>
//     Reads the C++ files named in <sources list> (one path a line), finds
//     every string literal (adjacent literals joined) that begins with
//     "$$$/JRX/", and writes the en_US dictionary of their default texts and
//     the list of their keys (one a line, sorted). A key given two different
//     default texts, or a default text that is not ASCII, is an error: the
//     dictionary and the texts shown without one must agree.
//
//   jrx_make_dictionary text <source> <dictionary>
//     Writes the UTF-8 text dictionary <source> (one "$$$/JRX/<key>=<text>"
//     line an entry) as a UTF-16 dictionary; a line that is not such an
//     entry is an error.
//
// Dictionaries are written in UTF-16 with a byte-order mark, one quoted
// entry a line. Exit status 0 on success, 1 on any error (said on stderr).
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/TextEncoding.h"
#include "ui/dictionary/DictionaryLine.h"
#include "ui/dictionary/HashTable.h"

namespace {

// Keys are stored without the leading "$$$": "$$$/JRX/Title=Hi" gives the key "/JRX/Title", which
// is why the code below uses substr(3) and kKeyPrefix.size() - 3.
const std::string kKeyPrefix = "$$$/JRX/";

// Holds one joined literal and the line its first piece starts on, for use in error messages.
struct Literal {
    std::string text;
    int line;
};

// Binary mode keeps every byte, so line ends and non-ASCII bytes reach the scanner unchanged; the
// function returns false only when the file cannot be opened.
bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// Tests ASCII only and does not depend on the locale, unlike std::isalnum.
bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Returns -1 for a character that ends a \x escape.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The string literals of a C++ source, comments and character literals
// skipped, adjacent literals joined into one.
class LiteralScanner {
public:
    // s_ is a reference, so the text must outlive the scanner; in makeKeys, source outlives the
    // temporary scanner.
    explicit LiteralScanner(const std::string& text) : s_(text), i_(0), line_(1) {}

    std::vector<Literal> scan() {
        std::vector<Literal> out;
        // Comments are tested before quotes so that quotes inside comments are ignored, and
        // character literals are skipped so that '"' does not open a string.
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') {
                ++line_;
                ++i_;
            } else if (startsWith("//")) {
                skipLineComment();
            } else if (startsWith("/*")) {
                skipBlockComment();
            } else if (c == '\'') {
                skipCharLiteral();
            } else if (c == '"') {
                Literal literal{std::string(), line_};
                // Adjacent pieces join into one literal: "$$$/JRX/" "Title=Hi" reads as
                // "$$$/JRX/Title=Hi".
                do {
                    appendString(literal.text);
                } while (nextIsString());
                out.push_back(literal);
            } else {
                // Any other character is passed over, including a prefix such as u8 or R;
                // appendString looks back for the R.
                ++i_;
            }
        }
        return out;
    }

private:
    bool startsWith(const char* text) const { return s_.compare(i_, std::char_traits<char>::length(text), text) == 0; }

    // Stops on the newline so that scan counts it.
    void skipLineComment() {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
    }

    // An unterminated comment runs to the end of the text, and the min keeps i_ from passing the
    // end.
    void skipBlockComment() {
        i_ += 2;
        while (i_ < s_.size() && !startsWith("*/")) {
            if (s_[i_] == '\n') ++line_;
            ++i_;
        }
        i_ = std::min(i_ + 2, s_.size());
    }

    void skipCharLiteral() {
        // A quote between digits separates digits; otherwise it opens a
        // character literal, which is short.
        if (i_ > 0 && isIdentifierChar(s_[i_ - 1])) {
            ++i_;
            return;
        }
        // The search gives up after 11 characters or at a newline. A backslash jumps over the
        // escaped character, so '\'' closes at its third quote. Without a closing quote, only the
        // opening quote is skipped.
        size_t j = i_ + 1;
        while (j < s_.size() && j < i_ + 12 && s_[j] != '\'' && s_[j] != '\n') j += s_[j] == '\\' ? 2 : 1;
        i_ = (j < s_.size() && s_[j] == '\'') ? j + 1 : i_ + 1;
    }

    // Whether only white space and comments stand before another literal.
    bool nextIsString() {
        // Newlines are counted here as they are passed, so scan does not count them again. When no
        // literal follows, i_ stays on the next character for scan to handle.
        for (;;) {
            while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) {
                if (s_[i_] == '\n') ++line_;
                ++i_;
            }
            if (startsWith("//")) {
                skipLineComment();
            } else if (startsWith("/*")) {
                skipBlockComment();
            } else {
                return i_ < s_.size() && s_[i_] == '"';
            }
        }
    }

    // Appends the literal at i_ (at its opening quote), escapes decoded.
    void appendString(std::string& out) {
        // A raw literal is recognised by the R just before its quote. In R"x(a)"b)x" the delimiter
        // is x and the body is a)"b, taken without decoding escapes.
        const bool raw = i_ > 0 && s_[i_ - 1] == 'R';
        ++i_;
        if (raw) {
            const size_t open = s_.find('(', i_);
            // With no opening parenthesis, the rest of the text is dropped.
            if (open == std::string::npos) {
                i_ = s_.size();
                return;
            }
            const std::string end = ")" + s_.substr(i_, open - i_) + "\"";
            const size_t close = s_.find(end, open + 1);
            // Without the closing sequence, the body runs to the end of the text.
            const size_t stop = close == std::string::npos ? s_.size() : close;
            const std::string body = s_.substr(open + 1, stop - open - 1);
            // Newlines inside the body still count toward later line numbers.
            line_ += static_cast<int>(std::count(body.begin(), body.end(), '\n'));
            out += body;
            i_ = close == std::string::npos ? s_.size() : close + end.size();
            return;
        }
        // An ordinary literal ends at its closing quote or, if unterminated, at the newline, which
        // is left for scan to count.
        while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\n') {
            // A backslash as the last character of the text is copied as it stands.
            if (s_[i_] != '\\' || i_ + 1 >= s_.size()) {
                out += s_[i_++];
                continue;
            }
            const char e = s_[i_ + 1];
            i_ += 2;
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'x': {
                    int value = 0;
                    while (i_ < s_.size() && hexDigit(s_[i_]) >= 0) value = value * 16 + hexDigit(s_[i_++]);
                    out += static_cast<char>(value);
                    break;
                }
                default:
                    // At most three octal digits are read: \0 gives a zero byte, and \1234 is \123
                    // followed by '4'.
                    if (e >= '0' && e <= '7') {
                        int value = e - '0';
                        for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k) {
                            value = value * 8 + (s_[i_++] - '0');
                        }
                        out += static_cast<char>(value);
                    } else {
                        out += e;  // \" \\ \' \?
                    }
            }
        }
        if (i_ < s_.size() && s_[i_] == '"') ++i_;
    }

    const std::string& s_;
    size_t i_;
    int line_;
};

// Writes a dictionary in UTF-16 (host byte order, with its mark) from
// UTF-16 lines.
bool writeDictionary(const std::string& path, const std::string& utf16Lines) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const uint16_t mark = 0xFEFF;
    // The mark is written as a native 16-bit value, so its two bytes show the byte order; the
    // lines must be in that same order.
    out.write(reinterpret_cast<const char*>(&mark), sizeof mark);
    out << utf16Lines;
    out.close();
    // The stream is tested after close, so a failure to write or to flush is reported.
    if (!out) std::cerr << "jrx_make_dictionary: cannot write " << path << "\n";
    return static_cast<bool>(out);
}

bool isAscii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    return true;
}

bool validKeyName(const std::string& key) {
    // Checks the name after "/JRX/", from index 5 of the stored key: "/JRX/Title" passes, while
    // "/JRX/" with no name or "/JRX/A B" fails.
    if (key.size() <= kKeyPrefix.size() - 3) return false;
    for (size_t i = kKeyPrefix.size() - 3; i < key.size(); ++i)
        if (!isIdentifierChar(key[i])) return false;
    return true;
}

int makeKeys(const std::string& sourcesList, const std::string& dictionaryPath, const std::string& keysPath) {
    std::string list;
    if (!readFile(sourcesList, list)) {
        std::cerr << "jrx_make_dictionary: cannot read " << sourcesList << "\n";
        return 1;
    }
    struct Found {
        std::string text;
        std::string where;
    };
    // std::map keeps the keys sorted, which gives both the sorted key list and the order of
    // dictionary entries.
    std::map<std::string, Found> keys;  // "/JRX/<name>" -> default text
    bool ok = true;
    std::istringstream paths(list);
    std::string path;
    while (std::getline(paths, path)) {
        // Blank lines in the list are skipped, while a file that cannot be read stops the run at
        // once.
        if (path.empty()) continue;
        std::string source;
        if (!readFile(path, source)) {
            std::cerr << "jrx_make_dictionary: cannot read " << path << "\n";
            return 1;
        }
        for (const Literal& literal : LiteralScanner(source).scan()) {
            // Only literals that begin with the whole prefix are keys; all other literals are
            // ignored.
            if (literal.text.compare(0, kKeyPrefix.size(), kKeyPrefix) != 0) continue;
            const std::string where = path + ":" + std::to_string(literal.line);
            const size_t equals = literal.text.find('=');
            const std::string key =
                literal.text.substr(3, equals == std::string::npos ? std::string::npos : equals - 3);
            const std::string text = equals == std::string::npos ? std::string() : literal.text.substr(equals + 1);
            if (!validKeyName(key)) {
                std::cerr << where << ": not a whole key literal: \"" << literal.text << "\"\n";
                ok = false;
                // Errors set ok and the loop goes on, so one run reports every bad literal.
                continue;
            }
            if (!isAscii(text)) {
                std::cerr << where << ": the default text of " << key
                          << " is not ASCII (write other characters as #{U+XXXX})\n";
                ok = false;
                continue;
            }
            auto found = keys.find(key);
            // The first place a key appears is kept for messages, and repeats with the same text
            // are allowed.
            if (found == keys.end()) {
                keys[key] = Found{text, where};
            } else if (found->second.text != text) {
                std::cerr << where << ": " << key << " has another default text at " << found->second.where << "\n";
                ok = false;
            }
        }
    }
    // Nothing is written when any error was found.
    if (!ok) return 1;
    std::ostringstream lines, keyList;
    for (const auto& k : keys) {
        const std::string& text = k.second.text;
        // Each byte widens to one unit, which is correct because isAscii held for every text kept.
        std::vector<uint16_t> units(text.begin(), text.end());
        const quarn_private::ValueRef value =
            quarn_private::ValueRef::fromUnits(units.data(), static_cast<uint32_t>(units.size()));
        quarn_private::DictionaryEntry entry(reinterpret_cast<const uint8_t*>(k.first.data()),
                                             static_cast<uint32_t>(k.first.size()), value);
        entry.write(lines, false, nullptr);
        keyList << k.first << "\n";
    }
    // The dictionary is written before the key list, so a failure on the list leaves the new
    // dictionary in place.
    if (!writeDictionary(dictionaryPath, lines.str())) return 1;
    std::ofstream out(keysPath, std::ios::binary | std::ios::trunc);
    out << keyList.str();
    out.close();
    if (!out) {
        std::cerr << "jrx_make_dictionary: cannot write " << keysPath << "\n";
        return 1;
    }
    return 0;
}

// Checks every line of the UTF-8 source and copies the text of each accepted line unchanged into
// the dictionary.
int makeText(const std::string& sourcePath, const std::string& dictionaryPath) {
    std::string source;
    if (!readFile(sourcePath, source)) {
        std::cerr << "jrx_make_dictionary: cannot read " << sourcePath << "\n";
        return 1;
    }
    std::istringstream in(source);
    std::string line;
    std::string out;
    int number = 0;
    bool ok = true;
    while (std::getline(in, line)) {
        ++number;
        // Strips the carriage return of CRLF files before the blank-line test and the parse.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::string where = sourcePath + ":" + std::to_string(number);
        std::vector<uint16_t> units;
        // Decoding also validates: a line that is not UTF-8 is reported and skipped.
        if (!platform::TextEncoding::decode(line.data(), line.size(), platform::TextEncoding::kUtf8, units)) {
            std::cerr << where << ": not UTF-8\n";
            ok = false;
            continue;
        }
        quarn_private::DictionaryLine parsed;
        // Three checks apply: the prefix on the raw bytes, the entry syntax on the units, and the
        // key name.
        if (line.compare(0, kKeyPrefix.size(), kKeyPrefix) != 0 ||
            !quarn_private::parseDictionaryLine(units.data(), units.size(), parsed) ||
            !validKeyName(std::string(line, 3, parsed.keyLength))) {
            std::cerr << where << ": not a \"$$$/JRX/<key>=<text>\" line\n";
            ok = false;
            continue;
        }
        // Each line is stored as its own UTF-16 units plus a newline unit, in host byte order.
        units.push_back(0x000A);
        out.append(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(uint16_t));
    }
    // No file is written when any line was rejected.
    if (!ok) return 1;
    return writeDictionary(dictionaryPath, out) ? 0 : 1;
}

}  // namespace

// Only the two exact argument shapes run; anything else prints the usage and fails.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "keys") return makeKeys(args[1], args[2], args[3]);
    if (args.size() == 3 && args[0] == "text") return makeText(args[1], args[2]);
    std::cerr << "usage: jrx_make_dictionary keys <sources list> <dictionary> <key list>\n"
                 "       jrx_make_dictionary text <source> <dictionary>\n";
    return 1;
}
