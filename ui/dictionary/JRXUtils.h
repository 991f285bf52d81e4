// JRXUtils: the program's access to its translated texts.
//
// Every text the installer shows is written in the code as one literal: a
// key beginning with "$$$/JRX/", an equals sign and the default text. A
// lookup gives the dictionary's text for the key or, without one, the default
// text after the equals sign. The localisation dictionary itself is not built
// yet: loadDictionary() loads nothing and succeeds, and every lookup gives the
// default text.
//
// Thread safety: after loadDictionary(), lookups and replacePlaceholder() are
// safe for concurrent use (they read no changing state).
#ifndef JRX_UI_DICTIONARY_JRXUTILS_H
#define JRX_UI_DICTIONARY_JRXUTILS_H

#include <string>

class Dictionary;

class JRXUtils {
public:
    JRXUtils();
    ~JRXUtils();
    JRXUtils(const JRXUtils&) = delete;
    JRXUtils& operator=(const JRXUtils&) = delete;

    // Chooses the user-interface language and loads its dictionary. True when
    // the texts are ready for lookups (with no dictionary: the default texts).
    bool loadDictionary();

    // `out` := the text for the literal `key` in UTF-8; never fails. A literal
    // without "=" gives the empty text.
    void getLocalizedString(const std::string& key, std::string& out);

    // Replaces the first placeholder that begins with "@#" + `name` (through
    // the next "@#") in `message` by `value`, in place, and returns a copy of
    // the changed message; with no such placeholder the message is unchanged.
    // An empty name matches the first placeholder.
    std::string replacePlaceholder(std::string& message, const std::string& value, const std::string& name);

private:
    [[maybe_unused]] char buffer[1025];
    Dictionary* dictionary;
};

#endif
