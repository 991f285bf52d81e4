/*
 * Owns one heap-allocated DictionaryCore, forwards loading and lookups to it, and wraps each
 * looked-up value in a ZString.
 */
#include "ui/dictionary/Dictionary.h"

#include "ui/dictionary/DictionaryCore.h"

namespace quarn {

Dictionary::Dictionary() : core_(new quarn_private::DictionaryCore()) {}

Dictionary::~Dictionary() {
    delete core_;
}

void Dictionary::load(std::istream& in) {
    core_->load(in);
}

ZString Dictionary::getString(const char* lookup, const TextEncoding* encoding) const {
    return ZString(core_->getString(lookup, encoding));
}

}  // namespace quarn
