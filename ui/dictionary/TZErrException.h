// TZErrException: the one exception of the localisation dictionary library.
// It carries a four-character code saying what went wrong. Loading and
// conversions may raise it; a lookup without an explicit encoding never does.
//
// Thread safety: an immutable value.
#ifndef JRX_UI_DICTIONARY_TZERREXCEPTION_H
#define JRX_UI_DICTIONARY_TZERREXCEPTION_H

#include <cstdint>
#include <exception>

namespace quarn {

class TZErrException : public std::exception {
public:
    // A destination buffer is too small or missing.
    static constexpr uint32_t kBuffer = 0x42554646;  // 'BUFF'
    // A conversion's output capacity is too small.
    static constexpr uint32_t kParameter = 0x5041524D;  // 'PARM'

    explicit TZErrException(uint32_t code);

    uint32_t getCode() const { return code_; }
    // The code as its four characters ("BUFF").
    const char* what() const noexcept override { return text_; }

private:
    uint32_t code_;
    char text_[5];
};

}  // namespace quarn

#endif
