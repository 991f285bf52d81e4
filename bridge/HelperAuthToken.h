// HelperAuthToken: the token by which the installer proves itself to the
// application manager's helper process in the AUTH message: the MD5 digest,
// as 32 lower-case hexadecimal characters, of a 5-letter prefix, the current
// UTC time as "DDMMYYYY:hh:mm" and a 3-letter suffix. It changes at every
// full minute of UTC.
//
// The prefix and suffix are shared with the helper. They come from the
// settings ("helper.token_prefix", "helper.token_suffix"), whose defaults are
// the built-in values; a value that is not 5 (3) upper-case ASCII letters is
// ignored for the default. The joined input and the token are secrets: they
// are never logged.
//
// Thread safety: no state; safe for concurrent use.
#ifndef JRX_BRIDGE_HELPERAUTHTOKEN_H
#define JRX_BRIDGE_HELPERAUTHTOKEN_H

#include <cstdint>
#include <string>

namespace HelperAuthToken {

extern const char kPrefixKey[];
extern const char kSuffixKey[];
extern const char kDefaultPrefix[];
extern const char kDefaultSuffix[];

// The time `wallMs` (milliseconds since the epoch) broken down in UTC as
// "%02d%02d%04d:%02d:%02d": day of month, month, year, hour, minute.
std::string utcDateTimeString(int64_t wallMs);

// The token for the minute that holds `wallMs`; false (token empty) only
// when the digest cannot be made.
bool tokenAt(int64_t wallMs, std::string& token);

}  // namespace HelperAuthToken

#endif
