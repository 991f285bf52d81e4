// Counted strings of the localisation dictionary: an immutable run of bytes
// (UTF-16 text in the host's byte order) shared by handles that count their
// references.
//
// Thread safety: reference counts are atomic, so handles to one string may be
// copied and destroyed on different threads at once; the bytes never change
// after construction. One handle object is used by one thread at a time.
#ifndef JRX_UI_DICTIONARY_VALUEREF_H
#define JRX_UI_DICTIONARY_VALUEREF_H

#include <atomic>
#include <cstdint>
#include <memory>

namespace quarn_private {

// One UTF-16 code unit.
typedef uint16_t UniChar;

// Base of shared objects: created with no references; the last release
// destroys it.
class RefCountObj {
public:
    RefCountObj() : count_(0) {}
    virtual ~RefCountObj() {}
    RefCountObj(const RefCountObj&) = delete;
    RefCountObj& operator=(const RefCountObj&) = delete;

    void addRef() { count_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference and deletes the object when it was the last.
    void release() {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // True when more than one reference is held.
    bool isShared() const { return count_.load(std::memory_order_acquire) > 1; }

private:
    std::atomic<int32_t> count_;
};

// An immutable copy of a run of bytes.
class ByteRunValue : public RefCountObj {
public:
    ByteRunValue(const void* bytes, uint32_t length);

    uint32_t byteLength() const { return length_; }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(storage_.get()); }
    // The bytes as UTF-16 units; unitLength() is the byte length / 2.
    const UniChar* units() const { return storage_.get(); }
    uint32_t unitLength() const { return length_ / 2; }

private:
    uint32_t length_;
    // Kept in units so that the text is aligned for reading as UTF-16.
    std::unique_ptr<UniChar[]> storage_;
};

// A handle to a ByteRunValue; never null (empty handles share one process-wide
// empty string).
class ValueRef {
public:
    // The empty string.
    ValueRef();
    ValueRef(const ValueRef& other);
    ValueRef& operator=(const ValueRef& other);
    ~ValueRef();

    static ValueRef fromBytes(const void* bytes, uint32_t length);
    static ValueRef fromUnits(const UniChar* units, uint32_t count);

    const uint8_t* bytes() const { return value_->bytes(); }
    uint32_t byteLength() const { return value_->byteLength(); }
    const UniChar* units() const { return value_->units(); }
    uint32_t unitLength() const { return value_->unitLength(); }
    // Whether this and `other` share one string (tests).
    bool sameString(const ValueRef& other) const { return value_ == other.value_; }

private:
    explicit ValueRef(ByteRunValue* value);
    ByteRunValue* value_;
};

}  // namespace quarn_private

#endif
