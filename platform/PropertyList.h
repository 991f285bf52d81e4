// PropertyList: reads XML property lists (the platform's format for bundle
// information such as Info.plist and for tools' structured output) into a
// tree of values. Parsing goes through XmlDocument, so an outside list is
// read with no network access, no DTD loading and no entity expansion.
//
// Thread safety: values are plain data; parse may be called from any
// thread.
#ifndef JRX_PLATFORM_PROPERTYLIST_H
#define JRX_PLATFORM_PROPERTYLIST_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class PropertyList {
public:
    enum Type { kString, kInteger, kReal, kBoolean, kDate, kData, kArray, kDictionary };

    Type type = kString;
    // kString and kDate: the text; kData: the decoded bytes; kInteger and
    // kReal: the text as written.
    std::string text;
    int64_t integer = 0;
    double real = 0;
    bool boolean = false;
    std::vector<std::unique_ptr<PropertyList>> items;              // kArray
    std::map<std::string, std::unique_ptr<PropertyList>> entries;  // kDictionary

    // Parses an XML property list. Null with a reason in `error` when the
    // bytes are not a well-formed property list.
    static std::unique_ptr<PropertyList> parse(const std::string& bytes, std::string& error);
    // Reads and parses the file at `path`: a regular file (anything else, a
    // FIFO among them, is refused at once).
    static std::unique_ptr<PropertyList> readFile(const std::string& path, std::string& error);

    // The dictionary entry `key` when this is a dictionary holding a string
    // there; false otherwise.
    bool stringForKey(const std::string& key, std::string& value) const;
    // The dictionary entry `key`, or null.
    const PropertyList* valueForKey(const std::string& key) const;
};

}  // namespace platform

#endif
