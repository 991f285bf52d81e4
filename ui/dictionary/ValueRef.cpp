#include "ui/dictionary/ValueRef.h"

#include <cstring>

namespace quarn_private {

namespace {

// The shared empty string: one reference is held for the life of the process,
// so it is never destroyed while any handle, static ones included, uses it.
ByteRunValue* emptyString() {
    static ByteRunValue* const empty = [] {
        ByteRunValue* value = new ByteRunValue(nullptr, 0);
        value->addRef();
        return value;
    }();
    return empty;
}

}  // namespace

ByteRunValue::ByteRunValue(const void* bytes, uint32_t length) : length_(bytes ? length : 0) {
    if (length_ == 0) return;
    storage_.reset(new UniChar[(static_cast<size_t>(length_) + 1) / 2]());
    std::memcpy(storage_.get(), bytes, length_);
}

ValueRef::ValueRef() : value_(emptyString()) {
    value_->addRef();
}

ValueRef::ValueRef(ByteRunValue* value) : value_(value) {
    value_->addRef();
}

ValueRef::ValueRef(const ValueRef& other) : value_(other.value_) {
    value_->addRef();
}

ValueRef& ValueRef::operator=(const ValueRef& other) {
    if (this == &other) return *this;
    other.value_->addRef();
    value_->release();
    value_ = other.value_;
    return *this;
}

ValueRef::~ValueRef() {
    value_->release();
}

ValueRef ValueRef::fromBytes(const void* bytes, uint32_t length) {
    if (!bytes || length == 0) return ValueRef();
    return ValueRef(new ByteRunValue(bytes, length));
}

ValueRef ValueRef::fromUnits(const UniChar* units, uint32_t count) {
    if (count > UINT32_MAX / 2) count = UINT32_MAX / 2;
    return fromBytes(units, count * 2);
}

}  // namespace quarn_private
