// DefaultLocaleTable: the locale that stands for a language (or a language
// and script) when the user names no region: "en" is en-US, "az-Cyrl"
// az-Cyrl-AZ, "zh-Hans" zh-CN.
//
// Thread safety: constant data; safe for concurrent use.
#ifndef JRX_UI_DICTIONARY_DEFAULTLOCALETABLE_H
#define JRX_UI_DICTIONARY_DEFAULTLOCALETABLE_H

#include <cstddef>
#include <string>

// The locale for `key`, or the empty string.
std::string lookupDefaultLocale(const std::string& key);

// The number of languages the table knows.
size_t defaultLocaleCount();

#endif
