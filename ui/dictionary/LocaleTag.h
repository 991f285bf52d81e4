// LocaleTag: a language tag taken apart (language, script, region), as the
// choice of the installer's language compares them: "sr_RS" is Serbian in
// Cyrillic in Serbia (sr-Cyrl-RS), "zh-TW" Chinese in traditional script
// (zh-Hant-TW).
//
// Thread safety: a value; one thread at a time per object.
#ifndef JRX_UI_DICTIONARY_LOCALETAG_H
#define JRX_UI_DICTIONARY_LOCALETAG_H

#include <string>

class LocaleTag {
public:
    // Parses `text` when it is not null (the result is not kept).
    explicit LocaleTag(const char* text = nullptr);

    // Takes `text` apart: tokens of letters and digits separated by single
    // other characters, language (2 or 3), then optionally script (4), then
    // optionally region (2 or 3); parsing ends at the end or at an empty
    // token. Case is normalised and implied scripts filled in. False, with
    // all fields empty, for null and for a token that fits nowhere.
    bool parse(const char* text);

    // language[-script][-region]: the script only for languages that always
    // carry it, and for zh without a region.
    std::string getFullTag() const;
    // language[-script]: the script only for languages that always carry it
    // and for zh.
    std::string getLanguageScriptTag() const;
    bool matchesExactly(const LocaleTag& other) const;
    bool matchesLanguage(const LocaleTag& other) const;
    // az, bs, ha, iu, sr, tg and uz always carry their script in tags.
    bool languageNeedsScript() const;

    const std::string& language() const { return language_; }
    const std::string& script() const { return script_; }
    const std::string& region() const { return region_; }

private:
    std::string language_;
    std::string script_;
    std::string region_;
};

#endif
