/*
 * Splits a text into tags made of letters, digits, '-' and '_'; any other character ends the
 * current tag, so "en_US, fr" gives two entries.
 */
#include "ui/dictionary/LocaleList.h"

#include <cctype>

void LocaleList::split(const std::string& text) {
    entries_.clear();
    std::string entry;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
            entry += c;
        } else if (!entry.empty()) {
            entries_.push_back(entry);
            entry.clear();
        }
    }
    if (!entry.empty()) entries_.push_back(entry);
}
