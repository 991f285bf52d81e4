/*
 * Builds, reads and applies segment validation information. generateFromFile reads a file in
 * segmentSize chunks, digests each one through the derived computeHexDigest into the segments map,
 * and then writeValidationInfo serializes segmentSize, lastSegmentSize and the map.
 * parseValidationInfo fills the same fields from such a document, and validateSegment and
 * getTotalSize then use them. Segment numbers are 1-based in the document and 0-based keys in the
 * map. Every number taken from a document goes through parseDecimal, which refuses anything other
 * than plain digits within a bound.
 */
#include "core/validation/ValidatorBase.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "util/Logger.h"
#include "util/XMLParser.h"

namespace {

// These queries follow the layout that writeValidationInfo produces; the segment query yields one
// node per segment element.
const char* const kSegmentSizeQuery = "//validationInfo/segmentSize";
const char* const kLastSegmentSizeQuery = "//validationInfo/lastSegmentSize";
const char* const kSegmentCountQuery = "//validationInfo/segmentCount";
const char* const kSegmentQuery = "//validationInfo/segments/segment";

// Reads a decimal number made only of digits (blanks around it allowed) that
// is not above `max`. The documents come from the network, so anything else
// is refused rather than wrapped or truncated.
bool parseDecimal(const std::string& text, unsigned long long max, unsigned long long& value) {
    // Blanks are trimmed, and empty or all-blank text is refused; " 42\n" gives 42. Input longer
    // than 20 digits cannot fit in 64 bits and is refused before strtoull. A 20-digit value above
    // the 64-bit maximum sets ERANGE. A sign such as "-4" fails the digit check here, where
    // strtoull alone would accept it and wrap it.
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return false;
    size_t e = text.find_last_not_of(" \t\r\n");
    const std::string digits = text.substr(b, e - b + 1);
    if (digits.empty() || digits.size() > 20) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    errno = 0;
    const unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || v > max) return false;
    value = v;
    return true;
}

}  // namespace

// The validator owns the logger it creates and deletes it in the destructor. algorithm starts
// empty and is set by the derived class.
ValidatorBase::ValidatorBase(int kind)
    : segmentSize(0),
      lastSegmentSize(0),
      kind(kind),
      dataFile(nullptr),
      logger(new quil::Logger("JRX", "", "Download", "JRX", "Validator")) {}

// generateFromFile closes dataFile and resets it to null itself, so this close only runs for a
// file that is still held.
ValidatorBase::~ValidatorBase() {
    if (dataFile) std::fclose(dataFile);
    delete logger;
    segments.clear();
}

bool ValidatorBase::generateFromFile(const std::string& dataPath, const std::string& outputPath, uint32_t size) {
    dataFile = std::fopen(dataPath.c_str(), "rbe");
    if (!dataFile) {
        logger->warn(nullptr, "Data file could not be opened at path %s", dataPath.c_str());
        return false;
    }
    bool ok = true;
    // A segment size of 0 is refused only after the open succeeds, so the file is still closed at
    // the end.
    if (size == 0) {
        ok = false;
    } else {
        // Earlier state is reset, so a second call on the same object describes only this file.
        segmentSize = size;
        lastSegmentSize = 0;
        segments.clear();
        std::vector<unsigned char> buffer(size);
        int index = 0;
        for (;;) {
            // Each read takes up to size bytes, and the last non-zero read sets lastSegmentSize.
            // Example: 8 bytes at size 4 give segments 0 and 1 with a last size of 4. An empty
            // file leaves 0 segments and a last size of 0.
            const size_t n = std::fread(buffer.data(), 1, size, dataFile);
            if (n == 0) break;
            lastSegmentSize = static_cast<uint32_t>(n);
            std::string hex;
            if (computeHexDigest(buffer.data(), static_cast<uint32_t>(n), hex)) {
                segments[index] = hex;
            } else {
                // A failed digest leaves a gap in the map, but reading goes on; the document is
                // then not written.
                ok = false;
            }
            ++index;
        }
        // A read error ends the loop just as end of file does; ferror tells the two apart.
        if (std::ferror(dataFile)) ok = false;
        if (ok) ok = writeValidationInfo(outputPath);
    }
    std::fclose(dataFile);
    dataFile = nullptr;
    return ok;
}

// Each field is stored as soon as its value passes. Segments from an earlier call are not cleared,
// so new numbers overwrite or add to them.
bool ValidatorBase::parseValidationInfo(const std::string& path) {
    XMLParser xml;
    if (!xml.initWithXMLPath(path)) {
        logger->warn(nullptr, "Signature file could not be initialized");
        return false;
    }
    std::string text;
    unsigned long long value = 0;

    if (!xml.stringValueForXQuery(kSegmentSizeQuery, text)) {
        logger->warn(nullptr, "Segment size not specified");
        return false;
    }
    // The bound keeps the value within 32 bits, so the cast below cannot truncate; 0 is refused
    // separately.
    if (!parseDecimal(text, UINT32_MAX, value) || value == 0) {
        logger->warn(nullptr, "Invalid segment size (%s) specified", text.c_str());
        return false;
    }
    segmentSize = static_cast<uint32_t>(value);

    text.clear();
    if (!xml.stringValueForXQuery(kLastSegmentSizeQuery, text)) {
        logger->warn(nullptr, "Last segment size not specified");
        return false;
    }
    if (!parseDecimal(text, UINT32_MAX, value) || value == 0) {
        logger->warn(nullptr, "Invalid Last segment size (%s) specified", text.c_str());
        return false;
    }
    // The last segment may be shorter than the segment size or equal to it (a file that is an
    // exact multiple), but never longer.
    if (value > segmentSize) {
        logger->warn(nullptr, "Last segment size is more than segment size");
        return false;
    }
    lastSegmentSize = static_cast<uint32_t>(value);

    text.clear();
    if (!xml.stringValueForXQuery(kSegmentCountQuery, text)) {
        logger->warn(nullptr, "Segment count not specified");
        return false;
    }
    // The digests are kept under int indices.
    unsigned long long segmentCount = 0;
    if (!parseDecimal(text, INT_MAX, segmentCount) || segmentCount == 0) {
        logger->warn(nullptr, "Segment count is invalid");
        return false;
    }

    unsigned count = 0;
    TVNodeList list = xml.getNodeListForXQuery(kSegmentQuery, &count);
    // Only the number of segment elements is compared with segmentCount; each element's own number
    // is checked in the loop below.
    if (!list || count == 0 || count != segmentCount) {
        logger->warn(nullptr, "Segment count mismatch in the validation information");
        return false;
    }
    for (unsigned i = 0; i < count; ++i) {
        TVNode node = xml.getNodeAtIndexFromNodeList(list, static_cast<int>(i));
        if (!node) continue;
        std::map<std::string, std::string> attributes = xml.getAttributeMapFromNode(node);
        auto it = attributes.find("segmentNumber");
        unsigned long long number = 0;
        // An element whose segmentNumber is missing, not digits, 0 or above INT_MAX is skipped
        // rather than failing the document. validateSegment then returns false for that index.
        if (it == attributes.end() || !parseDecimal(it->second, INT_MAX, number) || number == 0) {
            continue;
        }
        std::map<std::string, std::string> own = xml.getMapOfNode(node);
        // Document number n goes to key n - 1. The stored digest is the value of the first entry
        // that getMapOfNode returns, or empty text when that map is empty. A repeated number
        // overwrites the earlier digest.
        segments[static_cast<int>(number - 1)] = own.empty() ? std::string() : own.begin()->second;
    }
    return true;
}

// An index with no entry (negative, past the end, or skipped while parsing) fails without
// digesting. The comparison is exact text, so a stored upper-case digest never matches the
// lower-case computed one.
bool ValidatorBase::validateSegment(const unsigned char* bytes, uint32_t length, int index) {
    auto it = segments.find(index);
    if (it == segments.end()) return false;
    std::string hex;
    if (!computeHexDigest(bytes, length, hex)) return false;
    return hex == it->second;
}

uint64_t ValidatorBase::getTotalSize() {
    // Without segments there is nothing to count (and no "count - 1").
    if (segments.empty()) return 0;
    // Example: 11 segments of 1024 bytes with a last size of 123 give 10 x 1024 + 123 = 10363. The
    // product is taken in 64 bits, so a large count times a 32-bit size cannot overflow.
    return static_cast<uint64_t>(segments.size() - 1) * segmentSize + lastSegmentSize;
}

uint32_t ValidatorBase::getSegmentSize() {
    return segmentSize;
}

bool ValidatorBase::hexEncode(const unsigned char* bytes, uint32_t count, char* out, uint32_t capacity) {
    static const char kDigits[] = "0123456789abcdef";
    // The 2ull makes 2 x count + 1 a 64-bit sum, so a huge count cannot wrap past the check.
    // Example: 4 bytes need 9 characters, so a capacity of 8 is refused.
    if (!out || 2ull * count + 1 > capacity) return false;
    for (uint32_t i = 0; i < count; ++i) {
        // The high nibble comes first, so 0xab becomes "ab".
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    out[2 * count] = '\0';
    return true;
}

bool ValidatorBase::writeValidationInfo(const std::string& path) {
    XMLParser xml;
    TVNode root = nullptr;
    // The document starts as an empty root element, and each child is appended to that root.
    if (!xml.initWithXMLString("<validationInfo/>") || !xml.getRootNode(&root) || !root) {
        return false;
    }
    char number[32];
    // Each later child is added only while every earlier step succeeded, so the first failure
    // skips the rest.
    std::snprintf(number, sizeof number, "%u", segmentSize);
    bool ok = xml.addChildToNode("segmentSize", number, root);
    ok = ok && xml.addChildToNode("version", "1.0", root);
    ok = ok && xml.addChildToNode("algorithm", algorithm, root);
    std::snprintf(number, sizeof number, "%ld", static_cast<long>(segments.size()));
    ok = ok && xml.addChildToNode("segmentCount", number, root);
    std::snprintf(number, sizeof number, "%u", lastSegmentSize);
    ok = ok && xml.addChildToNode("lastSegmentSize", number, root);
    TVNode container = nullptr;
    ok = ok && xml.addChildToNode("segments", "", root, &container);
    if (!ok || !container) return false;
    // The map iterates by ascending index, so segments are written in order. Each gets the 1-based
    // segmentNumber that parseValidationInfo turns back into a key by subtracting 1.
    for (const auto& entry : segments) {
        TVNode segment = nullptr;
        if (!xml.addChildToNode("segment", entry.second, container, &segment) || !segment) {
            return false;
        }
        std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(entry.first) + 1u);
        if (!xml.addAttributeToNode(segment, "segmentNumber", number)) return false;
    }
    return xml.saveToFile(path);
}
