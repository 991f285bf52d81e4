// Test support: language preferences given by the test instead of read from
// the console user's settings. Test code only.
#pragma once

#include <string>
#include <vector>

#include "platform/UserLanguages.h"

class FakeUserLanguages : public platform::UserLanguages {
public:
    FakeUserLanguages(const std::string& locale, const std::vector<std::string>& languages)
        : locale_(locale), languages_(languages) {}

    bool locale(std::string& out) const override {
        if (locale_.empty()) return false;
        out = locale_;
        return true;
    }
    std::vector<std::string> preferredLanguages() const override { return languages_; }

private:
    std::string locale_;
    std::vector<std::string> languages_;
};
