/*
 * Checks JRXUtils against temporary dictionary folders built per test, fake language settings and
 * a logger that records its lines. It also checks the bundle's real dictionaries at the paths
 * given by JRX_DICTIONARY_FOLDER and JRX_DICTIONARY_KEYS. Every test configures a fresh JRXUtils
 * through prepare() before loadDictionary(), which is the order the setters require. The tests
 * cover the choice of locale, the fallback to en_US with its warnings, the refusal of links,
 * FIFOs, folders and oversized files, default texts, and placeholder filling. The bundle tests
 * also compare the German texts with the English ones.
 */
#include "ui/dictionary/JRXUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/support/RecordingLogger.h"
#include "testing/support/TempFolder.h"
#include "ui/dictionary/DictionaryFixtures.h"
#include "ui/dictionary/FakeUserLanguages.h"

namespace {

using testsupport::RecordingLogger;

// The exact texts loadDictionary() logs when it falls back; the tests compare whole log lines
// against them.
const char* const kDefaultingWarning = "Error finding locale language dictionary file. Defaulting to english.";
const char* const kSearchingWarning = "Searching for en_US locale dictionary.";

// A dictionary folder with the given locales, each holding one entry: the
// key /JRX/Where with the locale's code as its text.
class DictionaryFolder {
public:
    // The Where entry carries the locale's own code, so a lookup shows which file was loaded. The
    // Title entry holds non-ASCII letters to check that the conversion to UTF-8 keeps them.
    explicit DictionaryFolder(const std::vector<std::string>& locales) : folder_("jrx-dictionaries") {
        for (const std::string& locale : locales) {
            folder_.write(locale + "/stringTable.zdct",
                          dictfixture::utf16(u"$$$/JRX/Where=" + std::u16string(locale.begin(), locale.end()) +
                                                 u"\n$$$/JRX/Title=Installationsprogramm \u00C4\u00D6\u00DC\n",
                                             false));
        }
    }
    const std::string& path() const { return folder_.path(); }
    std::string file(const std::string& name) const { return folder_.file(name); }

private:
    testsupport::TempFolder folder_;
};

// Points `utils` at a dictionary folder, language preferences and a log.
void prepare(JRXUtils& utils, const std::string& folder, const platform::UserLanguages& languages, quil::Logger& log) {
    utils.setDictionaryFolder(folder);
    utils.setUserLanguages(&languages);
    utils.setLogger(&log);
}

// `out` starts as "stale" so that a lookup that left it untouched would show up in the result.
std::string text(JRXUtils& utils, const std::string& key) {
    std::string out = "stale";
    utils.getLocalizedString(key, out);
    return out;
}

// Empty lines are skipped, so a trailing newline adds no key.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Every "@#...@#" placeholder of a text.
std::multiset<std::string> placeholders(const std::string& text) {
    std::multiset<std::string> found;
    size_t at = 0;
    while ((at = text.find("@#", at)) != std::string::npos) {
        const size_t end = text.find("@#", at + 2);
        if (end == std::string::npos) break;
        found.insert(text.substr(at, end + 2 - at));
        at = end + 2;
    }
    return found;
}

// de_AT/de reaches de_DE through the language, fr-CH reaches fr_FR, and zh-Hant reaches zh_TW
// through the script. "tlh" and an empty list place nothing, so en_US is the first choice rather
// than a fallback, and no defaulting warning may appear.
TEST(JRXUtilsTest, TheUsersLanguageChoosesTheDictionary) {
    DictionaryFolder folder({"de_DE", "en_US", "fr_FR", "zh_TW"});
    struct Case {
        std::string locale;
        std::vector<std::string> languages;
        std::string loaded;
    } cases[] = {
        {"de_AT", {"de"}, "de_DE"}, {"", {"fr-CH", "de"}, "fr_FR"}, {"", {"zh-Hant"}, "zh_TW"}, {"", {"tlh"}, "en_US"},
        {"", {}, "en_US"},
    };
    for (const Case& c : cases) {
        RecordingLogger log;
        FakeUserLanguages languages(c.locale, c.languages);
        JRXUtils utils;
        prepare(utils, folder.path(), languages, log);
        EXPECT_TRUE(utils.loadDictionary()) << c.loaded;
        EXPECT_EQ(utils.loadedLocale(), c.loaded);
        // The literal's default "none" would come back if the file had not been loaded.
        EXPECT_EQ(text(utils, "$$$/JRX/Where=none"), c.loaded);
        EXPECT_FALSE(log.contains(kDefaultingWarning)) << log.all();
        EXPECT_TRUE(log.has("20||Dictionary reading successful.")) << log.all();
    }
}

// fr-CH selects fr_FR, which has no folder here; "ja" selects ja_JP, whose folder has no file.
// Both therefore fall back on en_US.
TEST(JRXUtilsTest, AMissingLocaleFallsBackOnEnglishWithTwoWarnings) {
    DictionaryFolder folder({"en_US"});
    ASSERT_EQ(mkdir(folder.file("ja_JP").c_str(), 0755), 0);  // the folder, without its file
    for (const std::vector<std::string>& preferred :
         {std::vector<std::string>{"fr-CH"}, std::vector<std::string>{"ja", "de"}}) {
        RecordingLogger log;
        FakeUserLanguages languages("", preferred);
        JRXUtils utils;
        prepare(utils, folder.path(), languages, log);
        EXPECT_TRUE(utils.loadDictionary());
        EXPECT_EQ(utils.loadedLocale(), "en_US");
        EXPECT_EQ(text(utils, "$$$/JRX/Where=none"), "en_US");
        // Exactly three lines: the two warnings and the success line. A file that is simply absent
        // leaves `why` empty, so no "refused" line is logged.
        ASSERT_EQ(log.lines.size(), 3u) << log.all();
        EXPECT_EQ(log.lines[0], std::string("40||") + kDefaultingWarning);
        EXPECT_EQ(log.lines[1], std::string("40||") + kSearchingWarning);
    }
}

// The French user's first choice, fr_FR, is missing, and so is en_US, so the load fails.
TEST(JRXUtilsTest, WithoutAnEnglishDictionaryEveryTextIsItsDefault) {
    DictionaryFolder folder({"de_DE"});
    RecordingLogger log;
    FakeUserLanguages languages("", {"fr"});
    JRXUtils utils;
    prepare(utils, folder.path(), languages, log);
    EXPECT_FALSE(utils.loadDictionary());
    EXPECT_EQ(utils.loadedLocale(), "");
    EXPECT_TRUE(log.has(std::string("40||") + kDefaultingWarning)) << log.all();
    EXPECT_TRUE(log.has("50||Error finding english dictionary file.")) << log.all();
    EXPECT_EQ(utils.loadFailure(), "the English dictionary " + folder.file("en_US/stringTable.zdct") + " is missing");
    EXPECT_EQ(text(utils, "$$$/JRX/Where=the default"), "the default");
    // Only the first "=" separates the key from the default, so the default may itself contain
    // "=".
    EXPECT_EQ(text(utils, "$$$/JRX/Eq=a=b"), "a=b");
    // A literal without "=" that has no entry gives the empty text.
    EXPECT_EQ(text(utils, "$$$/JRX/NoDefault"), "");
}

// A dictionary file that is refused (a link, a FIFO, a folder, one over the
// bound) counts as missing: the German user gets English with the two
// warnings; without a usable English one the load fails and says why.
TEST(JRXUtilsTest, ARefusedDictionaryCountsAsMissing) {
    // Lies outside the dictionary folder. The link case would read "linked" if links were
    // followed; the expected "en_US" shows they are not.
    testsupport::TempFolder other("jrx-dictionary-target");
    const std::string target = other.write("real.zdct", dictfixture::utf16(u"$$$/JRX/Where=linked\n", false));
    struct Case {
        const char* what;
        const char* reason;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a folder", "it is a folder", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }},
        {"a link", "it is a symbolic link",
         [&](const std::string& path) { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); }},
        {"a FIFO", "it is not a regular file",
         [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
        {"over the bound", "it is larger than 262144 bytes",
         [](const std::string& path) {
             std::ofstream(path) << dictfixture::utf16(u"$$$/JRX/Where=large\n", false);
             // Grows the file to one byte over the 256 KiB bound.
             ASSERT_EQ(truncate(path.c_str(), 256 * 1024 + 1), 0);
         }},
    };
    // Each case is run twice: first a refused German file, where English succeeds and
    // loadFailure() stays empty, then a folder whose only file is a refused English one, where the
    // failure message carries the reason.
    for (const Case& c : cases) {
        // The German dictionary refused: English, with the two warnings.
        DictionaryFolder folder({"en_US"});
        ASSERT_EQ(mkdir(folder.file("de_DE").c_str(), 0755), 0);
        const std::string german = folder.file("de_DE/stringTable.zdct");
        c.make(german);
        RecordingLogger log;
        FakeUserLanguages languages("de_DE", {"de"});
        JRXUtils utils;
        prepare(utils, folder.path(), languages, log);
        EXPECT_TRUE(utils.loadDictionary()) << c.what << log.all();
        EXPECT_EQ(utils.loadedLocale(), "en_US") << c.what;
        EXPECT_EQ(text(utils, "$$$/JRX/Where=none"), "en_US") << c.what;
        EXPECT_TRUE(log.has("40||Dictionary file " + german + " refused: " + c.reason)) << c.what << log.all();
        EXPECT_TRUE(log.has(std::string("40||") + kDefaultingWarning)) << c.what << log.all();
        EXPECT_TRUE(log.has(std::string("40||") + kSearchingWarning)) << c.what << log.all();
        EXPECT_EQ(utils.loadFailure(), "") << c.what;

        // The English one refused as well: a failure that says why.
        testsupport::TempFolder bare("jrx-dictionaries");
        ASSERT_EQ(mkdir(bare.file("en_US").c_str(), 0755), 0);
        const std::string english = bare.file("en_US/stringTable.zdct");
        c.make(english);
        RecordingLogger englishLog;
        // The "en" user chooses en_US first, so the refused file is attempted both times before
        // the load fails.
        FakeUserLanguages englishLanguages("", {"en"});
        JRXUtils alone;
        prepare(alone, bare.path(), englishLanguages, englishLog);
        EXPECT_FALSE(alone.loadDictionary()) << c.what;
        EXPECT_TRUE(englishLog.has("50||Error finding english dictionary file.")) << c.what << englishLog.all();
        EXPECT_EQ(alone.loadFailure(), "the English dictionary " + english + " cannot be used: " + c.reason) << c.what;
        EXPECT_EQ(text(alone, "$$$/JRX/Where=default"), "default") << c.what;
    }
}

// The en_US fixture has only Where and Title, so the Copy and ErrorMessage lookups return their
// literals' defaults.
TEST(JRXUtilsTest, TextsKeepTheirCharactersAndPlaceholdersAreFilled) {
    DictionaryFolder folder({"en_US"});
    FakeUserLanguages languages("", {});
    JRXUtils utils;
    RecordingLogger log;
    prepare(utils, folder.path(), languages, log);
    ASSERT_TRUE(utils.loadDictionary());
    EXPECT_EQ(text(utils, "$$$/JRX/Title=x"), "Installationsprogramm \xC3\x84\xC3\x96\xC3\x9C");
    // The test expects the escape forms in a default text to come out as UTF-8 characters.
    EXPECT_EQ(text(utils, "$$$/JRX/Copy=^C #{U+263A}"), "\xC2\xA9 \xE2\x98\xBA");

    std::string suffix = text(utils, "$$$/JRX/ErrorMessage= (Error code: @#<error string>@#)");
    // An empty name takes the first placeholder, whatever its name.
    EXPECT_EQ(utils.replacePlaceholder(suffix, "201", ""), " (Error code: 201)");
    struct Case {
        std::string message, value, name, expected;
    } cases[] = {
        {"Error @#<error string>@# occurred", "42", "<error string>", "Error 42 occurred"},
        {"Need @#<version string>@# or later", "10.9.0", "", "Need 10.9.0 or later"},
        {"@#a@# and @#b@#", "X", "", "X and @#b@#"},
        {"@#a@# and @#b@#", "Y", "b", "@#a@# and Y"},
        {"no placeholder", "Z", "", "no placeholder"},
        {"unclosed @#x", "Z", "", "unclosed @#x"},
        {"@#<percentage>@#%", "50", "<percentage>", "50%"},
    };
    // Each case checks both the returned copy and that `message` itself was changed in place.
    for (Case& c : cases) {
        std::string message = c.message;
        EXPECT_EQ(utils.replacePlaceholder(message, c.value, c.name), c.expected) << c.message;
        EXPECT_EQ(message, c.expected) << "changed in place: " << c.message;
    }
}

// The bundle's own dictionaries, as the build made them: en_US from the key
// literals of the sources, and the German translation.
class BundleDictionariesTest : public ::testing::Test {
protected:
    // The key list must have more than 30 lines, which guards against an empty or truncated list
    // passing the tests vacuously.
    void SetUp() override {
        keys_ = readLines(JRX_DICTIONARY_KEYS);
        ASSERT_GT(keys_.size(), 30u);
    }
    std::vector<std::string> keys_;
};

// Each key the build found must have an English text; the odd default "\x01missing" comes back
// only when there is no entry.
TEST_F(BundleDictionariesTest, EnglishHoldsEveryKeyTheBuildFound) {
    FakeUserLanguages languages("en_US", {"en"});
    JRXUtils utils;
    RecordingLogger log;
    prepare(utils, JRX_DICTIONARY_FOLDER, languages, log);
    ASSERT_TRUE(utils.loadDictionary()) << log.all();
    EXPECT_EQ(utils.loadedLocale(), "en_US");
    for (const std::string& key : keys_) {
        // Keys are listed without "$$$" and without a default, so the test rebuilds the full
        // literal from each one.
        ASSERT_EQ(key.compare(0, 5, "/JRX/"), 0) << key;
        EXPECT_NE(text(utils, "$$$" + key + "=\x01missing"), "\x01missing") << key;
    }
    EXPECT_EQ(text(utils, "$$$/JRX/InstallPackage=x"), "Initializing Installer");
    EXPECT_EQ(text(utils, "$$$/JRX/ErrorMessage=x"), " (Error code: @#<error string>@#)");
}

// Loads the German dictionary for a de_AT user alongside an English one loaded from the same
// folder.
TEST_F(BundleDictionariesTest, AGermanUserSeesEveryTextInGerman) {
    FakeUserLanguages languages("de_AT", {"de"});
    JRXUtils utils, english;
    RecordingLogger log;
    FakeUserLanguages englishLanguages("en_US", {"en"});
    prepare(utils, JRX_DICTIONARY_FOLDER, languages, log);
    prepare(english, JRX_DICTIONARY_FOLDER, englishLanguages, log);
    ASSERT_TRUE(utils.loadDictionary()) << log.all();
    ASSERT_TRUE(english.loadDictionary()) << log.all();
    EXPECT_EQ(utils.loadedLocale(), "de_DE");
    size_t same = 0;
    for (const std::string& key : keys_) {
        // Web addresses are no texts: every locale keeps the default ones.
        if (key.size() > 4 && key.compare(key.size() - 4, 4, "Link") == 0) continue;
        const std::string german = text(utils, "$$$" + key + "=\x01missing");
        const std::string original = text(english, "$$$" + key + "=\x01missing");
        EXPECT_NE(german, "\x01missing") << key << " has no German text";
        // A translation must keep the same placeholders and must contain "&" exactly when the
        // English text does.
        EXPECT_EQ(placeholders(german), placeholders(original)) << key;
        EXPECT_EQ(german.find('&') != std::string::npos, original.find('&') != std::string::npos) << key;
        if (german == original) ++same;
    }
    // At most three texts may be identical to the English ones.
    EXPECT_LT(same, 4u) << "texts left in English";
    std::string message = text(utils, "$$$/JRX/ErrorMessage= (Error code: @#<error string>@#)");
    utils.replacePlaceholder(message, "201", "");
    EXPECT_EQ(message, " (Fehlercode: 201)");
}

}  // namespace
