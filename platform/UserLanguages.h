// UserLanguages: the user's language preferences, which choose the language
// of the installer's texts: the user's locale (their region) and their
// preferred languages, most preferred first.
//
// The console user's settings are read from their own locale settings file
// (~/.config/locale.conf), else from the machine's (/etc/locale.conf, else
// /etc/default/locale), else from this process's locale variables. They are
// read by this process as it is, without taking on the user's identity: the
// files are opened without following links, must be regular files of at
// most 64 KiB, and only the locale variables are taken from them.
//
// Thread safety: safe for concurrent use.
#ifndef JRX_PLATFORM_USERLANGUAGES_H
#define JRX_PLATFORM_USERLANGUAGES_H

#include <map>
#include <string>
#include <vector>

namespace platform {

class UserLanguages {
public:
    virtual ~UserLanguages() {}

    // The user's locale as language, "_" and region ("de_AT"; a modifier such
    // as "@euro" is kept, the character set dropped). False when none is set.
    virtual bool locale(std::string& locale) const;
    // The user's preferred languages as tags ("de", "en_GB", "pt_BR"), most
    // preferred first; empty when none is set. "C" and "POSIX" name none.
    virtual std::vector<std::string> preferredLanguages() const;

    // The console user's settings.
    static UserLanguages& consoleUser();

    // What the locale variables `variables` (as in a locale settings file)
    // give: locale from LC_ALL, else LANG; languages from LANGUAGE (a
    // ":"-separated list), else LC_ALL, LC_MESSAGES, LANG.
    static bool localeOf(const std::map<std::string, std::string>& variables, std::string& locale);
    static std::vector<std::string> languagesOf(const std::map<std::string, std::string>& variables);

    // The locale variables of a settings file's text: "NAME=value" lines,
    // values optionally in quotation marks, "#" comments.
    static std::map<std::string, std::string> parseSettings(const std::string& text);

protected:
    // The locale variables that apply, by the order above.
    virtual std::map<std::string, std::string> variables() const;
};

}  // namespace platform

#endif
