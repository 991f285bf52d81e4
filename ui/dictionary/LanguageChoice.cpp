/*
 * Chooses among locales by the user's languages. It first builds one ";"-separated text of the
 * user's ASCII preferred languages, adding the region of the user's locale to bare languages.
 * LocaleList splits that text into tags, and for each tag in turn matching locales are rotated to
 * the front of the caller's list. The returned count tells the caller how many front entries were
 * chosen.
 */
#include "ui/dictionary/LanguageChoice.h"

#include <algorithm>
#include <cctype>

#include "platform/UserLanguages.h"
#include "ui/dictionary/DefaultLocaleTable.h"
#include "ui/dictionary/LocaleTag.h"

namespace {

bool isAscii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    return true;
}

// "-AT" for a locale "de_AT"; empty when the locale has no plain region.
std::string regionSuffix(const platform::UserLanguages& languages) {
    std::string locale;
    if (!languages.locale(locale) || !isAscii(locale)) return std::string();
    const size_t underscore = locale.find('_');
    if (underscore == std::string::npos) return std::string();
    std::string suffix = locale.substr(underscore);
    suffix[0] = '-';
    if (suffix.size() != 3 || !std::isalpha(static_cast<unsigned char>(suffix[1])) ||
        !std::isalpha(static_cast<unsigned char>(suffix[2]))) {
        return std::string();
    }
    return suffix;
}

}  // namespace

std::string getPreferredLanguagesString(const platform::UserLanguages& languages) {
    const std::string suffix = regionSuffix(languages);
    std::string result;
    for (const std::string& entry : languages.preferredLanguages()) {
        if (!isAscii(entry)) continue;
        if (!result.empty()) result += ";";
        // Only a 2- or 3-letter entry without a separator is bare: "gsw" with locale de_AT becomes
        // "gsw-AT", while "en-GB" stays unchanged.
        const bool bare = (entry.size() == 2 || entry.size() == 3) && entry.find_first_of("-_") == std::string::npos;
        result += bare ? entry + suffix : entry;
    }
    return result;
}

// Searches only from `position` on, so entries already placed before it are never moved again.
// std::rotate shifts the entries from position to j-1 back by one, keeping their order.
int moveFirstMatchingLocale(std::vector<std::string>& locales, size_t position, const std::string& tag, bool exact) {
    if (position >= locales.size()) return 0;
    const LocaleTag wanted(tag.c_str());
    for (size_t j = position; j < locales.size(); ++j) {
        const LocaleTag candidate(locales[j].c_str());
        const bool match = exact ? candidate.matchesExactly(wanted) : candidate.matchesLanguage(wanted);
        if (!match) continue;
        std::rotate(locales.begin() + static_cast<std::ptrdiff_t>(position),
                    locales.begin() + static_cast<std::ptrdiff_t>(j),
                    locales.begin() + static_cast<std::ptrdiff_t>(j) + 1);
        return 1;
    }
    return 0;
}

int orderLocalesByPreference(std::vector<std::string>& locales, const LocaleList& preferred) {
    int placed = 0;
    for (size_t i = 0; i < preferred.size(); ++i) {
        const LocaleTag tag(preferred[i].c_str());
        const std::string languageScript = tag.getLanguageScriptTag();
        // Each search starts behind the entries already placed, so a locale placed by an earlier
        // preference is not placed again. For example, {"de","de-AT"} places de_DE only once.
        placed += moveFirstMatchingLocale(locales, static_cast<size_t>(placed), tag.getFullTag(), true);
        placed += moveFirstMatchingLocale(locales, static_cast<size_t>(placed), languageScript, true);
        const std::string fallback = lookupDefaultLocale(languageScript);
        if (!fallback.empty()) placed += moveFirstMatchingLocale(locales, static_cast<size_t>(placed), fallback, true);
        // Moves every remaining locale of the language in list order; for en-AU this adds en_AE,
        // en_GB, en_IL and en_XM after en_US.
        while (int moved = moveFirstMatchingLocale(locales, static_cast<size_t>(placed), languageScript, false)) {
            placed += moved;
        }
    }
    return placed;
}

int getBestMatchingLocales(std::vector<std::string>& locales, const platform::UserLanguages& languages) {
    LocaleList preferred;
    preferred.split(getPreferredLanguagesString(languages));
    return orderLocalesByPreference(locales, preferred);
}
