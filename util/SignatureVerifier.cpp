/*
 * Pulls the authority names out of the platform's signer report into one chain joined by
 * kChainSeparator, and decides whether the chain's first (signing) entry names the maker. Both
 * getCANameChain forms clear the chain, ask platform::CodeSigning for a report and hand it to
 * chainOfReport, which appends authorities only when the report verified. readCANameChain appends
 * the same way but neither clears nor gives a reason. signerName reduces the first entry to a bare
 * holder name, and isMakerSigned compares it with the two name forms it reads from
 * platform::Settings on every call, so a changed setting applies to the next check.
 */
#include "util/SignatureVerifier.h"

#include <algorithm>
#include <cctype>

#include "platform/CodeSigning.h"
#include "platform/Settings.h"

const char SignatureVerifier::kChainSeparator[] = "{|}";
const char SignatureVerifier::kMakerNameLongKey[] = "codesigning.maker_name_long";
const char SignatureVerifier::kMakerNameShortKey[] = "codesigning.maker_name_short";
// Both defaults are already in normalised form, and isMakerSigned normalises them again like any
// configured value, so a configured form written with capitals, commas or full stops still
// matches.
const char SignatureVerifier::kDefaultMakerNameLong[] = "tarvo systems incorporated";
const char SignatureVerifier::kDefaultMakerNameShort[] = "tarvo systems inc";

namespace {

const char kAuthorityPrefix[] = "Authority=";

// '\r' counts as a line end too, so in "\r\n" the line stops at '\r' and the '\n' opens an empty
// line that names nothing.
bool isLineBreak(unsigned char c) {
    return c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Lower case, without commas and full stops: the form names are compared in.
std::string normalised(const std::string& text) {
    // Example: "Foo, Ltd." becomes "foo ltd"; the cast to unsigned char keeps std::tolower defined
    // for bytes above 127.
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
    // The loop also runs when start equals the size, so the text after the last line break is
    // examined; an empty report or a report ending in a break just yields nothing more.
    while (start <= report.size()) {
        size_t end = start;
        while (end < report.size() && !isLineBreak(static_cast<unsigned char>(report[end]))) ++end;
        // Only a line that begins with the prefix names an authority: the same
        // text inside another line (a file name, say) does not.
        if (report.compare(start, prefixLen, kAuthorityPrefix) == 0 && end - start >= prefixLen) {
            if (!chain.empty()) chain += kChainSeparator;
            // Takes the value up to the line end, without the prefix or the break; a line of only
            // "Authority=" adds an empty value. Example: "Authority=Leaf\r\nAuthority=Root"
            // appends "Leaf{|}Root".
            chain.append(report, start + prefixLen, end - start - prefixLen);
        }
        if (end >= report.size()) break;
        start = end + 1;
    }
}

void SignatureVerifier::readCANameChain(const std::string& path, std::string& chain) {
    std::string report;
    // A report that did not verify appends nothing, and no reason is kept.
    if (platform::CodeSigning::readSignerReport(path, report)) appendAuthorities(report, chain);
}

namespace {

// 0 with the chain of a verified report, else 1 with the reason.
int chainOfReport(bool verified, const std::string& report, std::string& chain, std::string* whyNot) {
    // On a failed check `whyNot` keeps whatever readSignerReport wrote; this function only adds a
    // reason for a verified report that named no authority.
    if (verified) SignatureVerifier::appendAuthorities(report, chain);
    if (!chain.empty()) return 0;
    if (whyNot && verified) *whyNot = "no authority in the signature";
    return 1;
}

}  // namespace

int SignatureVerifier::getCANameChain(const std::string& path, std::string& chain, std::string* whyNot) {
    // Cleared first so earlier content can never pass for a chain of this file.
    chain.clear();
    std::string report;
    const bool verified = platform::CodeSigning::readSignerReport(path, report, whyNot);
    return chainOfReport(verified, report, chain, whyNot);
}

int SignatureVerifier::getCANameChain(int fd, std::string& chain, std::string* whyNot) {
    chain.clear();
    std::string report;
    const bool verified = platform::CodeSigning::readSignerReport(fd, report, whyNot);
    return chainOfReport(verified, report, chain, whyNot);
}

std::string SignatureVerifier::signerName(const std::string& chain) {
    // With no separator, find gives npos and the whole chain is the first entry. Example: "Kind:
    // Foo Bar, Ltd. (T3AM){|}Root" normalises to "kind: foo bar ltd (t3am)", loses "kind: " and
    // then the id, giving "foo bar ltd".
    std::string name = normalised(chain.substr(0, chain.find(kChainSeparator)));
    // "<kind of certificate>: <holder>": the holder is who signed.
    const size_t colon = name.find(": ");
    if (colon != std::string::npos) name.erase(0, colon + 2);
    auto trim = [](std::string& text) {
        const size_t first = text.find_first_not_of(' ');
        const size_t last = text.find_last_not_of(' ');
        text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    };
    trim(name);
    // A trailing team identifier, "(ABC123)", names the holder's account.
    if (name.size() > 3 && name.back() == ')') {
        const size_t open = name.rfind(" (");
        if (open != std::string::npos && open + 3 < name.size()) {
            const std::string id = name.substr(open + 2, name.size() - open - 3);
            // An id with blanks or punctuation, such as "(not an id)", stays part of the name; so
            // does "()", which the size check above leaves alone.
            if (std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0; })) {
                name.erase(open);
                trim(name);
            }
        }
    }
    return name;
}

bool SignatureVerifier::isMakerSigned(const std::string& chain) {
    const platform::Settings& settings = platform::Settings::instance();
    // An empty chain gives an empty signer, which never equals a non-empty form.
    const std::string signer = signerName(chain);
    // An empty configured form would match an empty name; it never matches.
    const std::string longForm = normalised(settings.getString(kMakerNameLongKey, kDefaultMakerNameLong));
    if (!longForm.empty() && signer == longForm) return true;
    const std::string shortForm = normalised(settings.getString(kMakerNameShortKey, kDefaultMakerNameShort));
    return !shortForm.empty() && signer == shortForm;
}
