/*
 * Tests the settings-file parser and the locale and language rules on in-memory variable maps,
 * then the console user's lookup against a temporary home folder. The fixture points the
 * "users.home" setting at that folder, so consoleUserHome returns it, and clears the settings
 * afterwards. The last test plants files that must be refused and checks that the "xx_XX" value
 * they carry never shows up.
 */
#include "platform/UserLanguages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "testing/support/TempFolder.h"

namespace {

using platform::UserLanguages;
using Variables = std::map<std::string, std::string>;

TEST(UserLanguagesTest, SettingsFiles) {
    const Variables found = UserLanguages::parseSettings(
        "# a comment\n"
        "LANG=de_AT.UTF-8\n"
        "  LANGUAGE = \"de:en_GB\"\r\n"
        "LC_MESSAGES='fr_FR.UTF-8'\n"
        "LC_TIME=en_DK.UTF-8\n"
        "not a setting\n"
        "PATH=/bin\n");
    // LC_TIME and PATH are dropped as unknown, the line without '=' is ignored, and the quotes,
    // spaces and CR around LANGUAGE's value are gone.
    EXPECT_EQ(found, (Variables{{"LANG", "de_AT.UTF-8"}, {"LANGUAGE", "de:en_GB"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}));
}

TEST(UserLanguagesTest, LocaleAndLanguagesOfTheVariables) {
    struct Case {
        Variables variables;
        bool hasLocale;
        std::string locale;
        std::vector<std::string> languages;
    } cases[] = {
        {{{"LANG", "de_AT.UTF-8"}}, true, "de_AT", {"de_AT"}},
        {{{"LANG", "de_DE.UTF-8@euro"}}, true, "de_DE@euro", {"de_DE"}},
        {{{"LANG", "de_AT.UTF-8"}, {"LANGUAGE", "fr:en_GB:"}}, true, "de_AT", {"fr", "en_GB"}},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "sv_SE.UTF-8"}}, true, "en_US", {"sv_SE"}},
        {{{"LANG", "en_US"}, {"LC_ALL", "ja_JP.eucJP"}}, true, "ja_JP", {"ja_JP"}},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, false, "", {}},  // no language at all: no list either
        {{{"LANG", "POSIX"}}, false, "", {}},
        {{{"LANGUAGE", "pt_BR"}}, false, "", {"pt_BR"}},
        {{}, false, "", {}},
    };
    for (const Case& c : cases) {
        // The locale is compared only when localeOf succeeds; what it holds after a false result
        // is not checked.
        std::string locale = "untouched";
        EXPECT_EQ(UserLanguages::localeOf(c.variables, locale), c.hasLocale);
        if (c.hasLocale) {
            EXPECT_EQ(locale, c.locale);
        }
        EXPECT_EQ(UserLanguages::languagesOf(c.variables), c.languages);
    }
}

class ConsoleUserLanguagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(home_.path().empty());
        // Makes consoleUserHome return the temporary folder without consulting the user database.
        platform::Settings::useValues({{"users.home", home_.path()}});
    }
    void TearDown() override { platform::Settings::useValues({}); }
    testsupport::TempFolder home_{"jrx-home"};
};

TEST_F(ConsoleUserLanguagesTest, TheUsersOwnSettingsFileComesFirst) {
    home_.write(".config/locale.conf", "LANG=de_AT.UTF-8\nLANGUAGE=de:en\n");
    std::string locale;
    ASSERT_TRUE(UserLanguages::consoleUser().locale(locale));
    EXPECT_EQ(locale, "de_AT");
    EXPECT_EQ(UserLanguages::consoleUser().preferredLanguages(), (std::vector<std::string>{"de", "en"}));
}

TEST_F(ConsoleUserLanguagesTest, LinksAndOddFilesInTheHomeFolderAreNotRead) {
    testsupport::TempFolder elsewhere("jrx-elsewhere");
    const std::string planted = elsewhere.write("locale.conf", "LANG=xx_XX.UTF-8\n");
    // Each maker plants "xx_XX" in a form that must not be read: a symlinked locale.conf, a
    // .config that is itself a symlink, a FIFO in place of the file, and a regular file over the
    // 64 KiB limit (70000 '#' bytes after the setting).
    std::vector<std::function<void()>> makers = {
        [&] { ASSERT_EQ(symlink(planted.c_str(), home_.file(".config/locale.conf").c_str()), 0); },
        [&] { ASSERT_EQ(symlink(elsewhere.path().c_str(), home_.file(".config").c_str()), 0); },
        [&] { ASSERT_EQ(mkfifo(home_.file(".config/locale.conf").c_str(), 0600), 0); },
        [&] { home_.write(".config/locale.conf", "LANG=xx_XX.UTF-8\n" + std::string(70000, '#')); },
    };
    for (size_t i = 0; i < makers.size(); ++i) {
        // Clears whatever the previous case left at .config, a folder or a link, before the next
        // one is planted.
        testsupport::TempFolder::remove(home_.file(".config"));
        unlink(home_.file(".config").c_str());
        // The second maker makes .config itself a link, so no folder is created for it.
        if (i != 1) {
            ASSERT_EQ(mkdir(home_.file(".config").c_str(), 0755), 0);
        }
        makers[i]();
        std::string locale;
        // The result is not asserted, since the machine's files or the environment may still
        // supply a locale; only the planted value must not appear.
        UserLanguages::consoleUser().locale(locale);
        EXPECT_NE(locale, "xx_XX") << i;
        for (const std::string& language : UserLanguages::consoleUser().preferredLanguages())
            EXPECT_NE(language, "xx_XX") << i;
    }
}

}  // namespace
