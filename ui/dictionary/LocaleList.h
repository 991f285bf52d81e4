// LocaleList: an ordered list of language tags split from one text; every
// character other than a letter, a digit, "-" or "_" separates entries, and
// empty entries are dropped.
//
// Thread safety: a value; one thread at a time per object.
#ifndef JRX_UI_DICTIONARY_LOCALELIST_H
#define JRX_UI_DICTIONARY_LOCALELIST_H

#include <cstddef>
#include <string>
#include <vector>

class LocaleList {
public:
    // Replaces the entries with those of `text`.
    void split(const std::string& text);
    size_t size() const { return entries_.size(); }
    const std::string& operator[](size_t index) const { return entries_[index]; }

private:
    std::vector<std::string> entries_;
};

#endif
