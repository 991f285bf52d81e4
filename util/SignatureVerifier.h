// The code-signer check: reads who signed a file and tests whether the maker
// did. The signer chain comes from the platform's code-signing layer, which
// reports a chain only when the file's signature verifies against the trust
// anchors of the settings; an unsigned, tampered or untrusted file has no
// chain.
//
// Only the signing (leaf) certificate says who signed: its holder's name
// must equal the maker's company name in one of two forms, both compared in
// lower case and free of commas and full stops, taken from the settings keys
// "codesigning.maker_name_long" and "codesigning.maker_name_short". The
// issuers of the chain do not count, nor does the maker's name inside a
// longer one.
//
// Thread safety: all operations are safe for concurrent use; the class keeps
// no state.
#ifndef JRX_UTIL_SIGNATUREVERIFIER_H
#define JRX_UTIL_SIGNATUREVERIFIER_H

#include <string>

class SignatureVerifier {
public:
    // Separator between the authorities of a chain.
    static const char kChainSeparator[];
    // Settings keys and built-in defaults of the maker's two name forms.
    static const char kMakerNameLongKey[];
    static const char kMakerNameShortKey[];
    static const char kDefaultMakerNameLong[];
    static const char kDefaultMakerNameShort[];

    // Appends the authorities of the file at `path` to `chain`, signer first,
    // joined by "{|}" (a separator also goes before the first one when `chain`
    // was not empty). Appends nothing when the file is missing, unsigned or
    // not verified.
    static void readCANameChain(const std::string& path, std::string& chain);

    // Clears `chain` and reads it for the file at `path`. Returns 0 when the
    // chain is not empty, 1 when no authority was found; `whyNot`, when
    // given, then receives the reason (not signed, bytes changed since the
    // signing, signer expired or not yet valid, chain not trusted...).
    static int getCANameChain(const std::string& path, std::string& chain, std::string* whyNot = nullptr);

    // The same for a file the caller holds open, so that what is verified is
    // exactly what the caller goes on to use. The descriptor's offset is not
    // used or moved.
    static int getCANameChain(int fd, std::string& chain, std::string* whyNot = nullptr);

    // The holder of the chain's first (signing) certificate, lower-cased and
    // with every "," and "." removed: the text after the certificate's kind
    // ("Developer ID Application: "), without a trailing team identifier in
    // parentheses, trimmed of blanks.
    static std::string signerName(const std::string& chain);

    // True when signerName(chain) equals the long or the short form of the
    // maker's name.
    static bool isMakerSigned(const std::string& chain);

    // Appends the values of the lines of `report` that begin with
    // "Authority=" to `chain`, joined as above.
    static void appendAuthorities(const std::string& report, std::string& chain);

private:
    SignatureVerifier() = delete;
};

#endif
