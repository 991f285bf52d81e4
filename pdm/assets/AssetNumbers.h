// Conversion of the decimal numbers of asset and action XML (sequence
// numbers, sizes). They are read as the C library's atoi reads a number:
// leading white space, an optional sign, then the leading digits; whatever
// follows the digits is ignored and text without leading digits gives 0.
// Unlike atoi, a number that does not fit the field it is stored in is
// refused instead of wrapping into another value.
//
// Thread safety: no state; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo {
namespace PackageDownloadManager {

// A sequence number, 0..4294967295. False for a negative number or one
// above that range (value untouched); true with 0 for text without digits.
bool parseSequenceNumber(const std::string& text, uint32_t& value);

// A size in bytes, 0..2^63-1. False for a negative number or one above that
// range (value untouched); true with 0 for text without digits.
bool parseAssetSize(const std::string& text, int64_t& value);

}  // namespace PackageDownloadManager
}  // namespace tarvo
