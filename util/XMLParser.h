// XMLParser: the installer's one XML facility. It loads a document from a
// file or a string, answers XPath 1.0 queries (existence, string value of
// the first match, first node, all nodes), turns nodes into maps and XML
// text, builds elements and attributes, and writes the document back to a
// file or a string.
//
// Documents may come from outside: they are parsed with no network access,
// no DTD loading and no entity expansion (a document that declares an
// entity is refused). Names and values put into nodes are stored as text,
// so data cannot change a document's structure.
//
// Nodes and node lists are handed out as opaque handles (TVNode,
// TVNodeList) that the caller never frees: a node lives as long as the
// document that holds it, a node list and every element the parser made as
// long as the parser. A parser holds one document for its whole life: a
// second init fails and keeps the first.
//
// No operation throws; each reports failure by its result (false, NULL or
// an empty map) and a log line, and leaves output arguments untouched on
// failure. Messages go to `logger` when set (component "XMLParser"), else
// to the utility library's log hook.
//
// Thread safety: one parser is used by one thread at a time; separate
// parsers are independent.
#ifndef JRX_UTIL_XMLPARSER_H
#define JRX_UTIL_XMLPARSER_H

#include <map>
#include <memory>
#include <cstddef>
#include <string>
#include <vector>

#include "util/TVNode.h"

namespace quil {
class Logger;
}

namespace platform {
class XmlDocument;
struct XmlNode;
}  // namespace platform

class XMLParser {
public:
    XMLParser();
    ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // Where messages go; NULL (the default) means the library log hook. The
    // owner may set it at any time.
    quil::Logger* logger;

    // Reads the file at `path` and parses it. False when a document is
    // already loaded, the file cannot be read, or it is not well-formed.
    bool initWithXMLPath(const std::string& path);
    // The same for a document from outside that must stay small: a file of
    // more than `maxBytes` bytes is refused before any of it is parsed (and
    // no more than that is read).
    bool initWithXMLPath(const std::string& path, size_t maxBytes);
    // Parses UTF-8 text (or text that declares its encoding). False when a
    // document is already loaded or the text is not well-formed.
    bool initWithXMLString(const std::string& xml);
    // A document is loaded.
    bool isInitialized() const;

    // Writes the whole document, pretty-printed, to `path` atomically (a
    // temporary file beside it, then renamed). A document that declares an
    // encoding is written as UTF-8 and declared so (the document in memory
    // keeps its declaration); one without a declared encoding is written as
    // it stands. False for an empty path, no document or a failed write.
    bool saveToFile(const std::string& path);

    // True when `query` yields at least one result.
    bool nodeExistsXQuery(const std::string& query);
    // The string value of the first result into `value`; false, `value`
    // untouched, when nothing matches or the query fails.
    bool stringValueForXQuery(const std::string& query, std::string& value);
    // The first node the query yields, or NULL.
    TVNode getNodeForXQuery(const std::string& query);
    // All nodes the query yields, in document order, and their number in
    // `count` (set to 0 first when given). NULL when nothing matches.
    TVNodeList getNodeListForXQuery(const std::string& query, unsigned* count);
    // The node at `index` (0-based) of a list, or NULL outside 0..count-1.
    TVNode getNodeAtIndexFromNodeList(TVNodeList list, int index);

    // XML text of the node's first child that is not a comment.
    bool getNodeXMLString(TVNode node, std::string& xml);
    // The node's own XML text.
    bool getNodeXMLStringOfNode(TVNode node, std::string& xml);

    // Child element name -> child string value, over the node's children in
    // document order; comments and text are skipped; the first child of a
    // name counts. Empty on failure.
    std::map<std::string, std::string> getMapFromNode(TVNode node);
    // One entry: the node's name -> its string value; empty for a comment or
    // text node.
    std::map<std::string, std::string> getMapOfNode(TVNode node);
    // Attribute name -> value; the first of a name counts.
    std::map<std::string, std::string> getAttributeMapFromNode(TVNode node);

    // The root element (NULL when the document has none) into `root`. False
    // when no document is loaded.
    bool getRootNode(TVNode* root);

    // A new detached element with that name and text content, kept by the
    // parser; needs no loaded document. False for a name that is not a valid
    // XML name or text that XML cannot hold.
    bool createNodeWithNameAndValue(const std::string& name, const std::string& value, TVNode* node);
    // Creates an element as above and appends it as the last child of
    // `parent`.
    bool addChildToNode(const std::string& name, const std::string& value, TVNode parent);
    // Moves `node` (of this or another parser) to be the last child of
    // `parent`, detaching it from its current parent. Refused when `node` is
    // `parent` or one of its ancestors, or is not an element, comment or
    // processing instruction.
    bool addChildToNode(TVNode node, TVNode parent);
    // As the first overload; the new element is stored through `newNode`.
    bool addChildToNode(const std::string& name, const std::string& value, TVNode parent, TVNode* newNode);

    // The whole document, pretty-printed, as UTF-8. False when no document
    // is loaded.
    bool getXMLString(std::string& xml);

    // Adds (or replaces) the attribute `name` of the element with `value`.
    bool addAttributeToNode(TVNode node, const std::string& name, const std::string& value);

private:
    bool ready(const char* message);
    bool runQuery(const std::string& query, std::vector<platform::XmlNode*>& nodes, bool& scalar,
                  std::string& scalarValue, std::string& error);
    platform::XmlNode* makeElement(const std::string& name, const std::string& value);
    void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::unique_ptr<platform::XmlDocument> document_;
    // Holds the elements the parser makes until they are moved elsewhere.
    std::unique_ptr<platform::XmlDocument> holder_;
    // Every node list handed out; freed with the parser.
    std::vector<std::unique_ptr<std::vector<platform::XmlNode*>>> lists_;
};

#endif
