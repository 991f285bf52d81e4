/*
 * Builds, on first use, a map from a language tag or a language-and-script tag to its default
 * locale string, and answers lookups and the map's size from it. The map is made once: each
 * language/region row is joined with a hyphen, and two Chinese script entries are added by hand.
 * Every later call reads the same constant map.
 */
#include "ui/dictionary/DefaultLocaleTable.h"

#include <map>

namespace {

// One row of the source list. Both pointers refer to string literals, so the rows own nothing.
struct DefaultRegion {
    const char* language;
    const char* region;
};

// Each language with its default region; the locale is "<language>-<region>".
const DefaultRegion kDefaultRegions[] = {
    {"af", "ZA"},      {"am", "ET"},      {"ar", "SA"},      {"arn", "CL"},     {"as", "IN"},      {"az-Cyrl", "AZ"},
    {"az-Latn", "AZ"}, {"ba", "RU"},      {"be", "BY"},      {"bg", "BG"},      {"bn", "IN"},      {"bo", "CN"},
    {"br", "FR"},      {"bs-Cyrl", "BA"}, {"bs-Latn", "BA"}, {"ca", "ES"},      {"co", "FR"},      {"cs", "CZ"},
    {"cy", "GB"},      {"da", "DK"},      {"de", "DE"},      {"dsb", "DE"},     {"dv", "MV"},      {"el", "GR"},
    {"en", "US"},      {"es", "ES"},      {"et", "EE"},      {"eu", "ES"},      {"fa", "IR"},      {"fi", "FI"},
    {"fil", "PH"},     {"fo", "FO"},      {"fr", "FR"},      {"fy", "NL"},      {"ga", "IE"},      {"gd", "GB"},
    {"gl", "ES"},      {"gsw", "FR"},     {"gu", "IN"},      {"ha-Latn", "NG"}, {"he", "IL"},      {"hi", "IN"},
    {"hr", "HR"},      {"hsb", "DE"},     {"hu", "HU"},      {"hy", "AM"},      {"id", "ID"},      {"ig", "NG"},
    {"ii", "CN"},      {"is", "IS"},      {"it", "IT"},      {"iu-Cans", "CA"}, {"iu-Latn", "CA"}, {"ja", "JP"},
    {"ka", "GE"},      {"kk", "KZ"},      {"kl", "GL"},      {"km", "KH"},      {"kn", "IN"},      {"ko", "KR"},
    {"kok", "IN"},     {"ky", "KG"},      {"lb", "LU"},      {"lo", "LA"},      {"lt", "LT"},      {"lv", "LV"},
    {"mi", "NZ"},      {"mk", "MK"},      {"ml", "IN"},      {"mn", "CN"},      {"moh", "CA"},     {"mr", "IN"},
    {"ms", "MY"},      {"mt", "MT"},      {"nb", "NO"},      {"ne", "NP"},      {"nl", "NL"},      {"nn", "NO"},
    {"nso", "ZA"},     {"oc", "FR"},      {"or", "IN"},      {"pa", "IN"},      {"pl", "PL"},      {"prs", "AF"},
    {"ps", "AF"},      {"pt", "BR"},      {"qut", "GT"},     {"quz", "BO"},     {"rm", "CH"},      {"ro", "RO"},
    {"ru", "RU"},      {"rw", "RW"},      {"sa", "IN"},      {"sah", "RU"},     {"se", "NO"},      {"si", "LK"},
    {"sk", "SK"},      {"sl", "SI"},      {"sma", "NO"},     {"smj", "NO"},     {"smn", "FI"},     {"sms", "FI"},
    {"sq", "AL"},      {"sr-Cyrl", "CS"}, {"sr-Latn", "CS"}, {"sv", "SE"},      {"sw", "KE"},      {"syr", "SY"},
    {"ta", "IN"},      {"te", "IN"},      {"tg-Cyrl", "TJ"}, {"th", "TH"},      {"tk", "TM"},      {"tn", "ZA"},
    {"tr", "TR"},      {"tt", "RU"},      {"tzm", "DZ"},     {"ug", "CN"},      {"uk", "UA"},      {"ur", "PK"},
    {"uz-Cyrl", "UZ"}, {"uz-Latn", "UZ"}, {"vi", "VN"},      {"wo", "SN"},      {"xh", "ZA"},      {"yo", "NG"},
    {"zu", "ZA"},
};

// The function-local static is built by the lambda on the first call only, and C++11 runs that
// initialisation once even when first calls are concurrent. After that the map is only read.
const std::map<std::string, std::string>& table() {
    static const std::map<std::string, std::string> t = [] {
        std::map<std::string, std::string> m;
        // Example: {"az-Cyrl", "AZ"} gives key "az-Cyrl" and value "az-Cyrl-AZ". A language listed
        // twice would keep its last row, since operator[] overwrites.
        for (const DefaultRegion& d : kDefaultRegions) m[d.language] = std::string(d.language) + "-" + d.region;
        // These two values drop the script and so do not follow the "<key>-<region>" shape, which
        // is why they cannot come from the list above.
        m["zh-Hans"] = "zh-CN";
        m["zh-Hant"] = "zh-TW";
        return m;
    }();
    return t;
}

}  // namespace

std::string lookupDefaultLocale(const std::string& key) {
    const auto& t = table();
    auto it = t.find(key);
    // A key not in the map, including the empty string, gives an empty string rather than an
    // error. Matching is exact and case-sensitive, so "EN" finds nothing.
    return it == t.end() ? std::string() : it->second;
}

size_t defaultLocaleCount() {
    // Counts map keys, including the two Chinese entries added after the list.
    return table().size();
}
