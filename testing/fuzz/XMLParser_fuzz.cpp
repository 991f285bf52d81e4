// Feeds untrusted documents to XMLParser: parse, query, render, edit, and
// parse the rendered text again (what the parser writes must always be
// well-formed).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/XMLParser.h"

namespace {

const char* const kQueries[] = {
    "/*",
    "//*",
    "//@*",
    "//text()",
    "//comment()",
    "/*/*[1]",
    "//product_info/locale",
    "/applications/application",
    "/application/name",
    "//validationInfo/segments/segment",
    "/EventListAck/EventAck/@eventGuid",
    "count(//*)",
    "//*[@id]",
};

void exercise(XMLParser& parser) {
    std::string text;
    for (const char* query : kQueries) {
        parser.nodeExistsXQuery(query);
        parser.stringValueForXQuery(query, text);
        unsigned count = 0;
        TVNodeList list = parser.getNodeListForXQuery(query, &count);
        for (unsigned i = 0; i < count && i < 8; ++i) {
            TVNode node = parser.getNodeAtIndexFromNodeList(list, static_cast<int>(i));
            parser.getMapFromNode(node);
            parser.getMapOfNode(node);
            parser.getAttributeMapFromNode(node);
            parser.getNodeXMLString(node, text);
            parser.getNodeXMLStringOfNode(node, text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    XMLParser parser;
    if (!parser.initWithXMLString(input)) return 0;
    exercise(parser);

    // Edit: add children and attributes with the input's own text as values,
    // move the first element of the document under the root of another one.
    TVNode root = nullptr;
    if (parser.getRootNode(&root) && root != nullptr) {
        const std::string value = input.substr(0, 64);
        TVNode added = nullptr;
        parser.addChildToNode("added", value, root, &added);
        parser.addAttributeToNode(root, "attr", value);
        XMLParser other;
        if (other.initWithXMLString("<eventList/>")) {
            TVNode otherRoot = nullptr;
            TVNode first = parser.getNodeForXQuery("/*/*[1]");
            if (other.getRootNode(&otherRoot) && first != nullptr) other.addChildToNode(first, otherRoot);
            std::string moved;
            if (other.getXMLString(moved)) {
                XMLParser again;
                if (!again.initWithXMLString(moved)) abort();
            }
        }
    }

    std::string rendered;
    if (parser.getXMLString(rendered)) {
        XMLParser again;
        if (!again.initWithXMLString(rendered)) abort();
        exercise(again);
    }
    return 0;
}
