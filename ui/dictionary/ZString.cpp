/*
 * Copies a handle's UTF-16 text into a caller's buffer with a terminating zero, cutting the text
 * to fit.
 */
#include "ui/dictionary/ZString.h"

#include <algorithm>
#include <cstring>

#include "ui/dictionary/TZErrException.h"

namespace quarn {

void ZString::copyTo(uint16_t* buffer, uint32_t size, bool throwIfCut) const {
    const uint32_t units = value_.unitLength();
    if (!buffer || size == 0) {
        if (throwIfCut) throw TZErrException(TZErrException::kBuffer);
        return;
    }
    // size - 1 leaves room for the zero; for example, a 5-unit text with size 3 copies 2 units.
    const uint32_t copied = std::min(units, size - 1);
    if (copied > 0) std::memcpy(buffer, value_.units(), copied * sizeof(uint16_t));
    buffer[copied] = 0;
    if (copied < units && throwIfCut) throw TZErrException(TZErrException::kBuffer);
}

}  // namespace quarn
