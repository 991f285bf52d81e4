// Fuzzes the property-list reader with untrusted documents (the Info.plist
// of a bundle found in a downloaded image): parse, then walk every value
// and look keys up. Nothing may crash, recurse without bound or read out of
// bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/PropertyList.h"

namespace {

void walk(const platform::PropertyList& value, int depth) {
    if (depth > 200) abort();  // the reader bounds nesting well below this
    for (const auto& item : value.items) {
        if (!item) abort();
        walk(*item, depth + 1);
    }
    for (const auto& entry : value.entries) {
        if (!entry.second) abort();
        walk(*entry.second, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::unique_ptr<platform::PropertyList> plist = platform::PropertyList::parse(bytes, error);
    if (!plist) return 0;
    walk(*plist, 0);
    std::string text;
    plist->stringForKey("CFBundleExecutable", text);
    plist->stringForKey("CFBundleVersion", text);
    plist->valueForKey("CFBundleShortVersionString");
    return 0;
}
