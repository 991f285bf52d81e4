// Code signatures: who signed a file, reported only when the signature holds.
//
// A signed file carries its signature at its end, as a trailer:
//
//   [content][DER CMS SignedData][4-byte big-endian length of the DER][marker]
//
// The CMS signature is detached and made over every content byte (everything
// before the DER), so a copy of a file keeps its signature and loaders, which
// ignore trailing bytes, are not disturbed. The marker is the 8 bytes of
// kTrailerMarker.
//
// A signer chain is reported only when the signature verifies against the
// trust anchors (a PEM file of root certificates) named by the settings key
// "codesigning.trust_anchors", the signer certificate leads to one of them
// through certificates carried in the signature, every certificate is within
// its validity period now, and the signer certificate allows code signing.
// Anything else (no trailer, tampered content, unknown, self-signed or
// expired signer, no anchors configured) reports no chain.
//
// The report has the form the installer parses, one line per certificate,
// the signer first and the anchor last:
//   Executable=<path>          (the path-based form only)
//   Authority=<common name>
//
// Thread safety: all functions are safe for concurrent use; they keep no
// state.
#ifndef JRX_PLATFORM_CODESIGNING_H
#define JRX_PLATFORM_CODESIGNING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class CodeSigning {
public:
    // The last 8 bytes of a signed file.
    static const char kTrailerMarker[9];
    // Size of the length field plus the marker.
    static const size_t kTrailerTailSize = 12;
    // Larger signatures are refused as malformed.
    static const size_t kMaxSignatureSize = 1024 * 1024;

    // Settings key naming the PEM file of trust anchors (default: none).
    static const char kTrustAnchorsKey[];

    // Verifies the file at `path` with the anchors of the settings. On success
    // appends the report (above) to `report` and returns true; otherwise
    // leaves `report` unchanged and returns false. `whyNot`, when given,
    // receives a short reason on failure.
    static bool readSignerReport(const std::string& path, std::string& report, std::string* whyNot = nullptr);

    // The same through an open descriptor (read with pread; its offset is not
    // used or changed), so the caller can load exactly what was verified. The
    // report has no "Executable=" line.
    static bool readSignerReport(int fd, std::string& report, std::string* whyNot = nullptr);

    // The core: verifies the file open at `fd` against the anchors in
    // `anchorsFile`. On success fills `chain` with the common names of the
    // chain, signer first, and returns true.
    static bool verifiedChain(int fd, const std::string& anchorsFile, std::vector<std::string>& chain,
                              std::string* whyNot = nullptr);

    // Locates the trailer of the file open at `fd`: on success gives the
    // length of the signed content and the DER signature's offset and size.
    // False when the file carries no well-formed trailer.
    static bool findTrailer(int fd, uint64_t& contentSize, uint64_t& derOffset, uint32_t& derSize);

    // Builds the trailer that follows content for the given DER signature.
    static std::string makeTrailer(const std::string& der);
};

}  // namespace platform

#endif
