/*
 * Turns XML property-list bytes into a tree of PropertyList values and answers lookups on it.
 * readFile reads a regular file whole and passes the bytes to parse. parse lets XmlDocument build
 * the document, requires a plist root with exactly one element child, and hands that child to
 * convert. convert recurses through arrays and dictionaries down to kMaxDepth levels, sets the
 * type and the matching field for each value, and stops at the first bad element with the reason
 * in `error`. valueForKey and stringForKey only look up entries of a dictionary.
 */
#include "platform/PropertyList.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/XmlDocument.h"

namespace platform {

namespace {

// Bounds the recursion in convert: the plist's own value is depth 0, and a value nested at depth
// 65 is refused.
const int kMaxDepth = 64;

// Keeps element nodes only, so white space between tags neither counts as an array item nor breaks
// the key and value pairing of a dictionary.
std::vector<XmlNode*> elementChildren(const XmlNode* node) {
    std::vector<XmlNode*> out;
    for (XmlNode* child : XmlDocument::children(node))
        if (XmlDocument::kind(child) == kXmlElementKind) out.push_back(child);
    return out;
}

// Standard alphabet; white space is skipped. Bits are collected six at a time, and a byte comes
// out whenever eight are available: "TWFu" holds 24 bits, which give the three bytes "Man". Fewer
// than eight bits left over at the end are dropped.
bool decodeBase64(const std::string& text, std::string& out) {
    std::string result;
    unsigned buffer = 0;
    int bits = 0;
    int padding = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        else
            return false;
        // Padding may only end the text: a data character after any '=' fails.
        if (padding > 0) return false;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            result += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    out.swap(result);
    return true;
}

std::unique_ptr<PropertyList> convert(const XmlNode* node, int depth, std::string& error) {
    if (depth > kMaxDepth) {
        error = "property list nested too deeply";
        return nullptr;
    }
    std::unique_ptr<PropertyList> value(new PropertyList);
    const std::string name = XmlDocument::name(node);
    std::string text;
    XmlDocument::stringValue(node, text);
    if (name == "string") {
        value->type = PropertyList::kString;
        value->text = text;
    } else if (name == "date") {
        value->type = PropertyList::kDate;
        value->text = text;
    } else if (name == "integer") {
        value->type = PropertyList::kInteger;
        value->text = text;
        // errno is cleared first so that an out-of-range value (ERANGE) can be detected; the whole
        // text must be used, so "" or "12 " fails.
        errno = 0;
        char* end = nullptr;
        value->integer = std::strtoll(text.c_str(), &end, 10);
        if (errno != 0 || end == text.c_str() || *end != '\0') {
            error = "invalid integer '" + text + "'";
            return nullptr;
        }
    } else if (name == "real") {
        value->type = PropertyList::kReal;
        value->text = text;
        char* end = nullptr;
        value->real = std::strtod(text.c_str(), &end);
        // Fails only when no number starts the text; unlike an integer, characters after the
        // number are accepted.
        if (end == text.c_str()) {
            error = "invalid real '" + text + "'";
            return nullptr;
        }
    } else if (name == "true" || name == "false") {
        value->type = PropertyList::kBoolean;
        // The element's name alone gives the value; its content is ignored.
        value->boolean = name == "true";
    } else if (name == "data") {
        value->type = PropertyList::kData;
        if (!decodeBase64(text, value->text)) {
            error = "invalid data";
            return nullptr;
        }
    } else if (name == "array") {
        value->type = PropertyList::kArray;
        for (XmlNode* child : elementChildren(node)) {
            std::unique_ptr<PropertyList> item = convert(child, depth + 1, error);
            if (!item) return nullptr;
            value->items.push_back(std::move(item));
        }
    } else if (name == "dict") {
        value->type = PropertyList::kDictionary;
        std::vector<XmlNode*> children = elementChildren(node);
        // Children are taken two at a time, a key element and then its value, so
        // <key>a</key><string>x</string> stores "a" mapped to the string x; an odd count, or a
        // non-key element where a key belongs, fails.
        for (size_t i = 0; i < children.size(); i += 2) {
            if (XmlDocument::name(children[i]) != "key" || i + 1 >= children.size()) {
                error = "dictionary without a key and value pair";
                return nullptr;
            }
            std::string key;
            XmlDocument::stringValue(children[i], key);
            std::unique_ptr<PropertyList> item = convert(children[i + 1], depth + 1, error);
            if (!item) return nullptr;
            value->entries[key] = std::move(item);  // a later key replaces an earlier one
        }
    } else {
        error = "unknown property list element '" + name + "'";
        return nullptr;
    }
    return value;
}

}  // namespace

std::unique_ptr<PropertyList> PropertyList::parse(const std::string& bytes, std::string& error) {
    std::unique_ptr<XmlDocument> doc = XmlDocument::parse(bytes, error);
    if (!doc) return nullptr;
    XmlNode* root = doc->rootElement();
    if (root == nullptr || XmlDocument::name(root) != "plist") {
        error = "not a property list";
        return nullptr;
    }
    std::vector<XmlNode*> children = elementChildren(root);
    // Refuses an empty plist and one that holds several top-level values.
    if (children.size() != 1) {
        error = "a property list holds exactly one value";
        return nullptr;
    }
    return convert(children[0], 0, error);
}

std::unique_ptr<PropertyList> PropertyList::readFile(const std::string& path, std::string& error) {
    // Without blocking: a FIFO in the file's place is refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    // Only a regular file is read; a directory or a device is refused with its own message.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "cannot read " + path + ": not a regular file";
        return nullptr;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // EINTR retries the read; any other read error abandons the file.
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return parse(bytes, error);
}

// Null for a value that is not a dictionary and for a missing key, so callers need not check the
// type first.
const PropertyList* PropertyList::valueForKey(const std::string& key) const {
    if (type != kDictionary) return nullptr;
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : it->second.get();
}

bool PropertyList::stringForKey(const std::string& key, std::string& value) const {
    const PropertyList* entry = valueForKey(key);
    // A key that holds a value of another type counts as absent, and `value` keeps what it held.
    if (entry == nullptr || entry->type != kString) return false;
    value = entry->text;
    return true;
}

}  // namespace platform
