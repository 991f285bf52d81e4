// XML documents with XPath 1.0 queries: the platform's XML document class.
// A document is parsed from bytes that may come from outside (the package
// service, pipe peers, files a user can write), so parsing never touches the
// network, never loads a DTD and never expands an entity: a document that
// declares an entity is refused. Text and attribute values given to the
// editing operations are stored as text and escaped when written, so data
// can never change a document's structure.
//
// Nodes are handed out as opaque XmlNode pointers. A node belongs to the
// document that holds it and lives as long as that document; moving a node
// into another document (appendChild) hands it to that document. Detached
// elements are made inside a holder document (createHolder) that keeps them
// until they are moved or the holder dies.
//
// Thread safety: one document is used by one thread at a time; separate
// documents may be used on separate threads at once.
#ifndef JRX_PLATFORM_XMLDOCUMENT_H
#define JRX_PLATFORM_XMLDOCUMENT_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Node kinds, numbered as the installer's XML code expects them.
enum XmlNodeKind {
    kXmlInvalidKind = 0,
    kXmlDocumentKind = 1,
    kXmlElementKind = 2,
    kXmlAttributeKind = 3,
    kXmlNamespaceKind = 4,
    kXmlProcessingInstructionKind = 5,
    kXmlCommentKind = 6,
    kXmlTextKind = 7,
    kXmlDtdKind = 8
};

// Opaque node handle.
struct XmlNode;

// The result of one query: the nodes of a node-set in document order, or,
// for an expression whose value is a string, number or boolean, that value
// as a string (isScalar).
struct XmlQueryResult {
    std::vector<XmlNode*> nodes;
    bool isScalar = false;
    std::string scalar;
};

class XmlDocument {
public:
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Parses `bytes` (the encoding is taken from the declaration, else UTF-8).
    // Returns the document, or null with a description of the fault in
    // `error` (not well-formed, declares an entity, too large).
    static std::unique_ptr<XmlDocument> parse(const std::string& bytes, std::string& error);

    // An empty document that only holds detached elements made by
    // createElement until they are moved elsewhere.
    static std::unique_ptr<XmlDocument> createHolder();

    // Evaluates an XPath 1.0 expression with the document node as context.
    // False with the evaluator's message in `error` when the expression is
    // invalid or cannot be evaluated.
    bool query(const std::string& expression, XmlQueryResult& result, std::string& error) const;

    // The root element, or null when the document has none.
    XmlNode* rootElement() const;

    // The whole document as text. With `pretty`, indented. With `asUtf8` the
    // text is UTF-8 and declares "UTF-8" whatever the document declares (the
    // document itself is not changed); without it, the text is written in
    // the document's declared encoding, or as ASCII-safe UTF-8 with character
    // references when none is declared.
    bool serialize(bool pretty, bool asUtf8, std::string& out) const;

    // The encoding the document declares, empty when none.
    std::string declaredEncoding() const;

    // Makes a detached element with that name, holding `text` as its text
    // (none when empty). The element is kept by this document until it is
    // moved with appendChild. Null when the name is not a valid XML name or
    // the text is not valid UTF-8 made of characters XML allows.
    XmlNode* createElement(const std::string& name, const std::string& text);

    // ---- Node operations (any node of any document) ----

    static XmlNodeKind kind(const XmlNode* node);
    // The node's qualified name; empty for nodes without one (text, comment).
    static std::string name(const XmlNode* node);
    // The XPath string value (text of all descendants for an element, the
    // value of an attribute, the text of a text or comment node). False for
    // nodes that have no string value.
    static bool stringValue(const XmlNode* node, std::string& value);
    // The node's children in document order (attributes are not children).
    static std::vector<XmlNode*> children(const XmlNode* node);
    // An element's attributes (qualified name, value) in document order.
    static std::vector<std::pair<std::string, std::string>> attributes(const XmlNode* node);
    // The node's own XML text (UTF-8, no declaration), indented with `pretty`.
    static bool xmlText(const XmlNode* node, bool pretty, std::string& out);
    // Detaches `child` from wherever it is and appends it as the last child
    // of the element `parent`, moving it into the parent's document when
    // needed. Refused (false, nothing changed) when parent is not an element,
    // child is not an element, comment or processing instruction, or child is
    // parent itself or one of its ancestors.
    static bool appendChild(XmlNode* parent, XmlNode* child);
    // Adds or replaces the attribute `name` of an element with `value`.
    // False for a non-element, an invalid name or a value XML cannot hold.
    static bool setAttribute(XmlNode* element, const std::string& name, const std::string& value);

    // True when `name` is a valid XML name and `text` can be stored as XML
    // text (valid UTF-8, only characters XML allows).
    static bool isValidName(const std::string& name);
    static bool isValidText(const std::string& text);

private:
    struct Impl;
    explicit XmlDocument(Impl* impl);
    Impl* impl_;
};

}  // namespace platform

#endif
