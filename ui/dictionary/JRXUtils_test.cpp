#include "ui/dictionary/JRXUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(JRXUtilsTest, LoadsWithoutADictionaryAndGivesDefaultTexts) {
    JRXUtils utils;
    EXPECT_TRUE(utils.loadDictionary());
    struct Case {
        const char* key;
        const char* text;
    } cases[] = {
        {"$$$/JRX/InstallPackage=Initializing Installer", "Initializing Installer"},
        {"$$$/JRX/Eq=a=b", "a=b"},  // only the first "=" separates
        {"$$$/JRX/Empty=", ""},
        {"$$$/JRX/NoDefault", ""},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        utils.getLocalizedString(c.key, out);
        EXPECT_EQ(out, c.text) << c.key;
    }
}

TEST(JRXUtilsTest, ReplacesOnePlaceholder) {
    JRXUtils utils;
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
    for (Case& c : cases) {
        std::string message = c.message;
        EXPECT_EQ(utils.replacePlaceholder(message, c.value, c.name), c.expected) << c.message;
        EXPECT_EQ(message, c.expected) << "changed in place: " << c.message;
    }
}

}  // namespace
