// JRXUtils: the program's access to its translated texts.
//
// Every text the installer shows is written in the code as one literal: a
// key beginning with "$$$/JRX/", an equals sign and the default text. A
// lookup gives the loaded dictionary's text for the key or, without one, the
// default text after the equals sign. loadDictionary() chooses the language
// from the console user's preferred languages among the locales the bundle
// has dictionaries for, and loads that locale's dictionary from
// <bundle>/Contents/Resources/Dictionary/<locale>/stringTable.zdct, falling
// back on en_US.
//
// Thread safety: lookups and replacePlaceholder() are safe for concurrent
// use, also while loadDictionary() runs; the set* operations are for before
// loadDictionary().
#ifndef JRX_UI_DICTIONARY_JRXUTILS_H
#define JRX_UI_DICTIONARY_JRXUTILS_H

#include <string>
#include <vector>

namespace quarn {
class Dictionary;
}
namespace quil {
class Logger;
}
namespace platform {
class UserLanguages;
}

class JRXUtils {
public:
    JRXUtils();
    ~JRXUtils();
    JRXUtils(const JRXUtils&) = delete;
    JRXUtils& operator=(const JRXUtils&) = delete;

    // Chooses the user-interface language and loads its dictionary, or the
    // en_US one when there is none for the language. A dictionary file that
    // is a link, not a regular file (a folder, a FIFO) or larger than 256 KiB
    // counts as missing. True when a dictionary file was read; false when
    // there is none (not even en_US) or it could not be read, and
    // loadFailure() says why. Lookups work either way (at least the default
    // texts).
    bool loadDictionary();
    // Why the last loadDictionary() failed, in plain words ("the English
    // dictionary <path> is missing"); empty after success. For after
    // loadDictionary().
    std::string loadFailure() const;

    // `out` := the text for the literal `key` in UTF-8; never fails. A literal
    // without "=" and without an entry gives the empty text.
    void getLocalizedString(const std::string& key, std::string& out);

    // Replaces the first placeholder that begins with "@#" + `name` (through
    // the next "@#") in `message` by `value`, in place, and returns a copy of
    // the changed message; with no such placeholder the message is unchanged.
    // An empty name matches the first placeholder.
    std::string replacePlaceholder(std::string& message, const std::string& value, const std::string& name);

    // The locales the bundle has dictionaries for, in their built-in order.
    static const std::vector<std::string>& supportedDictionaryLocales();

    // The folder that holds one folder of dictionaries per locale (default:
    // the bundle's Contents/Resources/Dictionary).
    void setDictionaryFolder(const std::string& folder);
    // Whose language settings choose the language (not owned; default: the
    // console user's).
    void setUserLanguages(const platform::UserLanguages* languages);
    // Where loadDictionary() logs (not owned; default: the "JRX" log).
    void setLogger(quil::Logger* logger);
    // The locale whose dictionary loadDictionary() read; empty when none.
    std::string loadedLocale() const;

private:
    std::string dictionaryPath(const std::string& locale) const;
    // The content of the dictionary file at `path`; false when it cannot be
    // used, with the reason in `why` (empty when nothing is there), which is
    // also logged.
    bool readDictionaryFile(const std::string& path, std::string& content, std::string& why) const;

    [[maybe_unused]] char buffer[1025];
    quarn::Dictionary* dictionary;
    std::string dictionaryFolder_;
    const platform::UserLanguages* languages_;
    quil::Logger* logger_;
    std::string loadedLocale_;
    std::string loadFailure_;
};

#endif
