/*
 * Parses a language tag into language, script and region, normalises their case and fills in the
 * scripts that a language or region implies. The two tag builders read only the fields that parse
 * sets, and matchesExactly and matchesLanguage compare the strings those builders return.
 */
#include "ui/dictionary/LocaleTag.h"

#include <cctype>

namespace {

bool isAlnum(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

LocaleTag::LocaleTag(const char* text) {
    if (text) parse(text);
}

bool LocaleTag::parse(const char* text) {
    language_.clear();
    script_.clear();
    region_.clear();
    if (!text) return false;
    // The state only moves forward, so each field is set at most once, and a token out of order
    // fails the parse, such as a 4-letter token after a region.
    enum State { kStart, kAfterLanguage, kAfterScript, kAfterRegion } state = kStart;
    const char* p = text;
    while (*p && isAlnum(*p)) {
        const char* start = p;
        while (*p && isAlnum(*p)) ++p;
        const std::string token(start, p);
        const size_t n = token.size();
        if (state == kStart && (n == 2 || n == 3)) {
            language_ = token;
            state = kAfterLanguage;
        } else if (state == kAfterLanguage && n == 4) {
            script_ = token;
            state = kAfterScript;
        } else if ((state == kAfterLanguage || state == kAfterScript) && (n == 2 || n == 3)) {
            region_ = token;
            state = kAfterRegion;
        } else {
            language_.clear();
            script_.clear();
            region_.clear();
            return false;
        }
        if (!*p) break;
        ++p;  // one separator; a second one, or the end, ends the tag
    }
    // Case is normalised before the rules below because they compare exact strings: "SR_rs" must
    // become "sr" and "RS" to match them.
    language_ = lower(language_);
    if (!script_.empty()) script_ = upper(script_.substr(0, 1)) + lower(script_.substr(1));
    region_ = upper(region_);

    // These languages get a script only when none was given, but the zh, mn and pa region rules
    // overwrite any script, so "zh-Hant-CN" ends with Hans.
    if (script_.empty() && (language_ == "sr" || language_ == "tg" || language_ == "uz")) script_ = "Cyrl";
    if (script_.empty() && language_ == "iu") script_ = "Cans";
    if (language_ == "zh") {
        if (region_ == "CN" || region_ == "SG") script_ = "Hans";
        if (region_ == "TW" || region_ == "HK" || region_ == "MO") script_ = "Hant";
    }
    if (language_ == "mn") {
        if (region_ == "CN") script_ = "Mong";
        if (region_ == "SG") script_ = "Cyrl";
    }
    if (language_ == "pa") {
        if (region_ == "PK") script_ = "Arab";
        if (region_ == "IN") script_ = "Guru";
    }
    if (language_ == "ha" && (region_ == "GH" || region_ == "NE")) script_ = "Latn";
    return true;
}

bool LocaleTag::languageNeedsScript() const {
    for (const char* l : {"az", "bs", "ha", "iu", "sr", "tg", "uz"})
        if (language_ == l) return true;
    return false;
}

std::string LocaleTag::getFullTag() const {
    std::string tag = language_;
    // "sr_RS" gives "sr-Cyrl-RS", but "zh-TW" gives "zh-TW": its Hant script is left out because a
    // region is present.
    if (languageNeedsScript() || (language_ == "zh" && region_.empty())) tag += "-" + script_;
    if (!region_.empty()) tag += "-" + region_;
    return tag;
}

std::string LocaleTag::getLanguageScriptTag() const {
    std::string tag = language_;
    if (languageNeedsScript() || language_ == "zh") tag += "-" + script_;
    return tag;
}

// Different spellings meet after parsing: "zh_tw" and "zh-Hant-TW" both give "zh-TW".
bool LocaleTag::matchesExactly(const LocaleTag& other) const {
    return getFullTag() == other.getFullTag();
}

// "sr_RS" and "sr" both give "sr-Cyrl", so they match by language but not exactly.
bool LocaleTag::matchesLanguage(const LocaleTag& other) const {
    return getLanguageScriptTag() == other.getLanguageScriptTag();
}
