/*
 * Tests the language choice from the bottom up: LocaleTag parsing and matching, LocaleList
 * splitting, the default-locale table, the preferred-languages text, the moving of one match, and
 * the full ordering of JRXUtils' 31 supported locales for a range of preferences. Cases are run in
 * tables, and each failure message names the case's input.
 */
#include "ui/dictionary/LanguageChoice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/dictionary/DefaultLocaleTable.h"
#include "ui/dictionary/FakeUserLanguages.h"
#include "ui/dictionary/JRXUtils.h"
#include "ui/dictionary/LocaleTag.h"

namespace {

// A failed parse leaves every part empty. Some regions imply a script, so zh_CN gets Hans and
// zh-Hant-CN becomes zh-CN. The full tag leaves out such an implied script but keeps a script that
// is not implied, as in sr-Cyrl-RS. A bare language's full tag ends in "-", as in "zh-".
TEST(LocaleTagTest, Parsing) {
    struct Case {
        const char* text;
        bool ok;
        const char *language, *script, *region, *full, *languageScript;
    } cases[] = {
        {"en_US", true, "en", "", "US", "en-US", "en"},
        {"EN-us", true, "en", "", "US", "en-US", "en"},
        {"sr_RS", true, "sr", "Cyrl", "RS", "sr-Cyrl-RS", "sr-Cyrl"},
        {"sr-Latn-RS", true, "sr", "Latn", "RS", "sr-Latn-RS", "sr-Latn"},
        {"zh_CN", true, "zh", "Hans", "CN", "zh-CN", "zh-Hans"},
        {"zh_TW", true, "zh", "Hant", "TW", "zh-TW", "zh-Hant"},
        {"zh-Hant", true, "zh", "Hant", "", "zh-Hant", "zh-Hant"},
        {"zh-Hant-CN", true, "zh", "Hans", "CN", "zh-CN", "zh-Hans"},
        {"zh", true, "zh", "", "", "zh-", "zh-"},
        {"fr_CA", true, "fr", "", "CA", "fr-CA", "fr"},
        {"az", true, "az", "", "", "az-", "az-"},
        {"iu", true, "iu", "Cans", "", "iu-Cans", "iu-Cans"},
        {"tg", true, "tg", "Cyrl", "", "tg-Cyrl", "tg-Cyrl"},
        {"mn_CN", true, "mn", "Mong", "CN", "mn-CN", "mn"},
        {"pa-PK", true, "pa", "Arab", "PK", "pa-PK", "pa"},
        {"ha_GH", true, "ha", "Latn", "GH", "ha-Latn-GH", "ha-Latn"},
        {"es-419", true, "es", "", "419", "es-419", "es"},
        {"de-latn-at", true, "de", "Latn", "AT", "de-AT", "de"},
        {"en--US", true, "en", "", "", "en", "en"},
        {"en-", true, "en", "", "", "en", "en"},
        {"en_US@euro", false, "", "", "", "", ""},  // nothing may follow the region
        {"", true, "", "", "", "", ""},
        {"-en", true, "", "", "", "", ""},
        {"e", false, "", "", "", "", ""},
        {"en-US-x", false, "", "", "", "", ""},
        {"en-Latin", false, "", "", "", "", ""},
        {"english", false, "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        LocaleTag tag;
        EXPECT_EQ(tag.parse(c.text), c.ok) << c.text;
        EXPECT_EQ(tag.language(), c.language) << c.text;
        EXPECT_EQ(tag.script(), c.script) << c.text;
        EXPECT_EQ(tag.region(), c.region) << c.text;
        EXPECT_EQ(tag.getFullTag(), c.full) << c.text;
        EXPECT_EQ(tag.getLanguageScriptTag(), c.languageScript) << c.text;
    }
    LocaleTag none;
    EXPECT_FALSE(none.parse(nullptr));
    // zh_CN implies Hans, so it matches zh-Hans-CN exactly. zh_TW and zh_CN differ in script, so
    // they do not match by language.
    EXPECT_TRUE(LocaleTag("zh_CN").matchesExactly(LocaleTag("zh-Hans-CN")));
    EXPECT_TRUE(LocaleTag("fr_CA").matchesLanguage(LocaleTag("fr-FR")));
    EXPECT_FALSE(LocaleTag("zh_TW").matchesLanguage(LocaleTag("zh_CN")));
}

// Entries are split on ";" or ",", with spaces trimmed and empty entries dropped; splitting ""
// clears the list.
TEST(LocaleListTest, Splitting) {
    LocaleList list;
    list.split("de-AT;en_GB, fr  ;;pt-BR");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], "de-AT");
    EXPECT_EQ(list[1], "en_GB");
    EXPECT_EQ(list[2], "fr");
    EXPECT_EQ(list[3], "pt-BR");
    list.split("");
    EXPECT_EQ(list.size(), 0u);
}

// The table has exactly 129 entries. "zh" has none, because a default needs the script.
TEST(DefaultLocaleTableTest, Entries) {
    EXPECT_EQ(defaultLocaleCount(), 129u);
    EXPECT_EQ(lookupDefaultLocale("en"), "en-US");
    EXPECT_EQ(lookupDefaultLocale("az-Cyrl"), "az-Cyrl-AZ");
    EXPECT_EQ(lookupDefaultLocale("zh-Hans"), "zh-CN");
    EXPECT_EQ(lookupDefaultLocale("zh-Hant"), "zh-TW");
    EXPECT_EQ(lookupDefaultLocale("pt"), "pt-BR");
    EXPECT_EQ(lookupDefaultLocale("sr-Latn"), "sr-Latn-CS");
    EXPECT_EQ(lookupDefaultLocale("zh"), "");
    EXPECT_EQ(lookupDefaultLocale("xx"), "");
}

// de_DE@euro and de_A1 give no region, and "caf\xC3\xA9" is dropped as non-ASCII. en-GB and fr_CA
// are kept as they are, because only bare languages take the region.
TEST(LanguageChoiceTest, PreferredLanguagesText) {
    struct Case {
        std::string locale;
        std::vector<std::string> languages;
        std::string text;
    } cases[] = {
        {"de_AT", {"de"}, "de-AT"},
        {"de_AT", {"de", "en-GB", "fr_CA", "gsw"}, "de-AT;en-GB;fr_CA;gsw-AT"},
        {"de_DE@euro", {"de"}, "de"},
        {"de", {"de"}, "de"},
        {"de_A1", {"de"}, "de"},
        {"", {"en", "caf\xC3\xA9", "es"}, "en;es"},
        {"en_US", {}, ""},
    };
    for (const Case& c : cases) {
        FakeUserLanguages languages(c.locale, c.languages);
        EXPECT_EQ(getPreferredLanguagesString(languages), c.text) << c.locale;
    }
}

// en-AU: the full tag en-AU matches nothing, en-US comes in as the default locale, and the
// remaining English locales follow in list order, giving 5 placed. sr-Latn-RS finds nothing, "!!"
// is skipped, and CH_fr gives no region because fr-CH is not bare.
TEST(LanguageChoiceTest, OrderOfTheSupportedLocales) {
    struct Case {
        std::string locale;
        std::vector<std::string> languages;
        int placed;
        std::vector<std::string> first;
    } cases[] = {
        {"de_AT", {"de"}, 1, {"de_DE"}},
        {"", {"en-AU"}, 5, {"en_US", "en_AE", "en_GB", "en_IL", "en_XM"}},
        {"", {"en-GB"}, 5, {"en_GB", "en_US", "en_AE", "en_IL", "en_XM"}},
        {"", {"zh-Hans"}, 1, {"zh_CN"}},
        {"", {"zh-Hant-HK"}, 1, {"zh_TW"}},
        {"", {"pt-PT", "es-419"}, 5, {"pt_BR", "es_ES", "es_LA", "es_MX", "es_NA"}},
        {"", {"sr-Latn-RS"}, 0, {}},
        {"CH_fr", {"fr-CH"}, 4, {"fr_FR", "fr_CA", "fr_MA", "fr_XM"}},
        {"", {"fr", "de"}, 5, {"fr_FR", "fr_CA", "fr_MA", "fr_XM", "de_DE"}},
        {"", {"de", "de-AT"}, 1, {"de_DE"}},  // placed once, by the first preference
        {"", {"xx-YY", "tlh"}, 0, {}},
        {"", {}, 0, {}},
        {"", {"!!", "ja"}, 1, {"ja_JP"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> locales = JRXUtils::supportedDictionaryLocales();
        FakeUserLanguages languages(c.locale, c.languages);
        const int placed = getBestMatchingLocales(locales, languages);
        EXPECT_EQ(placed, c.placed) << c.languages.size();
        ASSERT_EQ(locales.size(), 31u);
        EXPECT_EQ(std::vector<std::string>(locales.begin(), locales.begin() + placed), c.first)
            << (c.languages.empty() ? "" : c.languages[0]);
        // When nothing is placed, the list must keep its built-in order.
        if (placed == 0) {
            EXPECT_EQ(locales, JRXUtils::supportedDictionaryLocales());
        }
    }
}

// Rotation keeps the order of the other entries: moving en_US from index 3 to index 1 pushes en_GB
// and fr_FR back by one. A position at or past the end, or no match, leaves the list unchanged and
// returns 0.
TEST(LanguageChoiceTest, MovingOneMatch) {
    std::vector<std::string> list = {"a_AA", "en_GB", "fr_FR", "en_US"};
    EXPECT_EQ(moveFirstMatchingLocale(list, 1, "en-US", true), 1);
    EXPECT_EQ(list, (std::vector<std::string>{"a_AA", "en_US", "en_GB", "fr_FR"}));
    EXPECT_EQ(moveFirstMatchingLocale(list, 2, "fr", false), 1);
    EXPECT_EQ(list, (std::vector<std::string>{"a_AA", "en_US", "fr_FR", "en_GB"}));
    EXPECT_EQ(moveFirstMatchingLocale(list, 4, "en", false), 0);
    EXPECT_EQ(moveFirstMatchingLocale(list, 3, "de", false), 0);
    EXPECT_EQ(list, (std::vector<std::string>{"a_AA", "en_US", "fr_FR", "en_GB"}));
}

}  // namespace
