#include "util/SignatureVerifier.h"

#include <cctype>

#include "platform/CodeSigning.h"
#include "platform/Settings.h"

const char SignatureVerifier::kChainSeparator[] = "{|}";
const char SignatureVerifier::kMakerNameLongKey[] = "codesigning.maker_name_long";
const char SignatureVerifier::kMakerNameShortKey[] = "codesigning.maker_name_short";
const char SignatureVerifier::kDefaultMakerNameLong[] = "tarvo systems incorporated";
const char SignatureVerifier::kDefaultMakerNameShort[] = "tarvo systems inc";

namespace {

const char kAuthorityPrefix[] = "Authority=";

bool isLineBreak(unsigned char c) {
    return c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Lower case, without commas and full stops: the form names are compared in.
std::string normalised(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ',' || c == '.') continue;
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

}  // namespace

void SignatureVerifier::appendAuthorities(const std::string& report, std::string& chain) {
    size_t start = 0;
    const size_t prefixLen = sizeof(kAuthorityPrefix) - 1;
    while (start <= report.size()) {
        size_t end = start;
        while (end < report.size() && !isLineBreak(static_cast<unsigned char>(report[end]))) ++end;
        // Only a line that begins with the prefix names an authority: the same
        // text inside another line (a file name, say) does not.
        if (report.compare(start, prefixLen, kAuthorityPrefix) == 0 && end - start >= prefixLen) {
            if (!chain.empty()) chain += kChainSeparator;
            chain.append(report, start + prefixLen, end - start - prefixLen);
        }
        if (end >= report.size()) break;
        start = end + 1;
    }
}

void SignatureVerifier::readCANameChain(const std::string& path, std::string& chain) {
    std::string report;
    if (platform::CodeSigning::readSignerReport(path, report)) appendAuthorities(report, chain);
}

int SignatureVerifier::getCANameChain(const std::string& path, std::string& chain) {
    chain.clear();
    readCANameChain(path, chain);
    return chain.empty() ? 1 : 0;
}

int SignatureVerifier::getCANameChain(int fd, std::string& chain) {
    chain.clear();
    std::string report;
    if (platform::CodeSigning::readSignerReport(fd, report)) appendAuthorities(report, chain);
    return chain.empty() ? 1 : 0;
}

bool SignatureVerifier::isMakerSigned(const std::string& chain) {
    const platform::Settings& settings = platform::Settings::instance();
    std::string text = normalised(chain);
    // An empty configured form would match every chain; it never matches.
    std::string longForm = normalised(settings.getString(kMakerNameLongKey, kDefaultMakerNameLong));
    if (!longForm.empty() && text.find(longForm) != std::string::npos) return true;
    std::string shortForm = normalised(settings.getString(kMakerNameShortKey, kDefaultMakerNameShort));
    return !shortForm.empty() && text.find(shortForm) != std::string::npos;
}
