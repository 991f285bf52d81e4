// The choice of the installer's language: the locales for which the
// installer has a dictionary are reordered so that those that best fit the
// user's preferred languages come first, best first.
//
// Thread safety: no shared state; safe for concurrent use.
#ifndef JRX_UI_DICTIONARY_LANGUAGECHOICE_H
#define JRX_UI_DICTIONARY_LANGUAGECHOICE_H

#include <string>
#include <vector>

#include "ui/dictionary/LocaleList.h"

namespace platform {
class UserLanguages;
}

// Reorders `locales` (codes such as "en_US") by `languages`' preferences and
// returns how many it placed at the front (0: none fits).
int getBestMatchingLocales(std::vector<std::string>& locales, const platform::UserLanguages& languages);

// The user's preferred languages as one text, entries separated by ";": a
// bare language ("de") takes the region of the user's locale ("de-AT").
// Entries that are not ASCII are left out.
std::string getPreferredLanguagesString(const platform::UserLanguages& languages);

// Places, for each preferred tag in turn, the matching locales behind those
// already placed: the exact tag, the language (and script) alone, the
// language's default locale, then every other locale of that language in
// list order. Returns how many were placed.
int orderLocalesByPreference(std::vector<std::string>& locales, const LocaleList& preferred);

// Moves the first locale from `position` on that matches `tag` (its full tag
// when `exact`, else its language and script) to `position`; 1 when one
// moved, else 0 (list unchanged).
int moveFirstMatchingLocale(std::vector<std::string>& locales, size_t position, const std::string& tag, bool exact);

#endif
