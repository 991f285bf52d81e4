/*
 * Wraps libxml2 behind opaque handles: each XmlNode pointer is a libxml2 node cast back and forth,
 * and Impl owns the libxml2 document plus an optional holder element for detached nodes. parse
 * builds a parser context whose SAX entity hooks stop parsing and flag the refusal, then checks
 * that flag before well-formedness. The static node operations work on handles from any document;
 * text output of documents and subtrees goes through saveWith. Entry points that may report
 * through libxml2's generic handler first call silenceThread, and parse and createHolder first run
 * the one-time library set-up.
 */
#include "platform/XmlDocument.h"

#include <climits>
#include <cstring>
#include <mutex>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace platform {

// doc is freed by the destructor. holder is the root element for a createHolder document, or a
// parentless element made on first createElement for a parsed one.
struct XmlDocument::Impl {
    xmlDocPtr doc = nullptr;
    // Holder documents keep detached elements under this element.
    xmlNodePtr holder = nullptr;
};

namespace {

// XmlNode is never defined; these casts only reinterpret libxml2 pointers, so a handle converts
// back to the same node. attributes also passes xmlAttr pointers through the same handle type.
xmlNodePtr toXml(XmlNode* node) {
    return reinterpret_cast<xmlNodePtr>(node);
}
const xmlNode* toXml(const XmlNode* node) {
    return reinterpret_cast<const xmlNode*>(node);
}
XmlNode* fromXml(xmlNodePtr node) {
    return reinterpret_cast<XmlNode*>(node);
}

// The returned pointer is valid only while `s` lives unchanged.
const xmlChar* xc(const std::string& s) {
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

void ensureInitialised() {
    static std::once_flag once;
    // call_once makes concurrent first calls run xmlInitParser exactly once.
    std::call_once(once, [] { xmlInitParser(); });
}

// libxml2 reports some faults through its per-thread generic handler, which
// prints to standard error unless replaced. Messages we need are taken from
// the parser and XPath contexts instead.
void silentGenericError(void*, const char*, ...) {}

void silenceThread() {
    // Set on every call, since a document may be used from different threads over its life.
    xmlSetGenericErrorFunc(nullptr, silentGenericError);
}

std::string trimMessage(const char* message) {
    // A null message gives the empty string; trailing newlines and spaces are stripped, so "Start
    // tag expected\n" becomes "Start tag expected".
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Set on the parser context's _private while a document declares an entity.
struct ParseGuard {
    bool entityDeclared = false;
};

void refuseEntity(xmlParserCtxtPtr ctxt) {
    // Only parse sets _private; with null the parser is still stopped.
    ParseGuard* guard = static_cast<ParseGuard*>(ctxt->_private);
    if (guard != nullptr) guard->entityDeclared = true;
    // Stops all further parsing, so nothing after the declaration is read; parse then checks the
    // flag before anything else.
    xmlStopParser(ctxt);
}

void onEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    // Any entity declaration, parsed or unparsed, ends the parse the same way.
    refuseEntity(static_cast<xmlParserCtxtPtr>(ctx));
}

void onUnparsedEntityDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    refuseEntity(static_cast<xmlParserCtxtPtr>(ctx));
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
size_t decodeUtf8(const std::string& s, size_t i, unsigned& cp) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    unsigned min;
    // Worked example, E2 82 AC: the lead selects len 3 and cp 0x2, the continuations give 0x82 and
    // then 0x20AC, which is at least 0x800, so 3 is returned.
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is invalid.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values past U+10FFFF and UTF-16
    // surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool isXmlChar(unsigned cp) {
    // The XML 1.0 Char ranges: NUL, other control characters, surrogates and U+FFFE/U+FFFF fail.
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// With `node` the subtree is written, otherwise the whole document; a null encoding writes in the
// document's own. The buffer is freed on every path, and out is assigned only on success.
bool saveWith(xmlDocPtr doc, xmlNodePtr node, bool pretty, const char* encoding, bool declaration, std::string& out) {
    xmlBufferPtr buffer = xmlBufferCreate();
    if (buffer == nullptr) return false;
    int options = 0;
    if (pretty) options |= XML_SAVE_FORMAT;
    if (!declaration) options |= XML_SAVE_NO_DECL;
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, encoding, options);
    if (save == nullptr) {
        xmlBufferFree(buffer);
        return false;
    }
    long written = node != nullptr ? xmlSaveTree(save, node) : xmlSaveDoc(save, doc);
    // Closing flushes pending output, so its result counts as well as the write's.
    int closed = xmlSaveClose(save);
    bool ok = written >= 0 && closed >= 0;
    if (ok) {
        const xmlChar* content = xmlBufferContent(buffer);
        out.assign(reinterpret_cast<const char*>(content), static_cast<size_t>(xmlBufferLength(buffer)));
    }
    xmlBufferFree(buffer);
    return ok;
}

}  // namespace

// Takes ownership of impl; only parse and createHolder construct documents.
XmlDocument::XmlDocument(Impl* impl) : impl_(impl) {}

XmlDocument::~XmlDocument() {
    // A parsed document's holder is outside its tree, so it is freed here.
    if (impl_->holder != nullptr && impl_->holder->parent == nullptr) xmlFreeNode(impl_->holder);
    if (impl_->doc != nullptr) xmlFreeDoc(impl_->doc);
    delete impl_;
}

std::unique_ptr<XmlDocument> XmlDocument::parse(const std::string& bytes, std::string& error) {
    ensureInitialised();
    silenceThread();
    // xmlCtxtReadMemory takes an int length, so larger input would not fit.
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        error = "document too large";
        return nullptr;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    ParseGuard guard;
    // The guard lives on this stack frame; the parser reaches it only during the read below.
    ctxt->_private = &guard;
    // Any entity declaration now calls refuseEntity instead of libxml2's default.
    ctxt->sax->entityDecl = onEntityDecl;
    ctxt->sax->unparsedEntityDecl = onUnparsedEntityDecl;
    // No network, no DTD loading, no entity substitution, no dictionary (nodes
    // must be able to move between documents), whitespace-only text dropped as
    // the installer's documents expect, and no report to standard error.
    const int options = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR |
                        XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
    // Checked first, so the entity refusal is reported rather than the fault the stopped parse
    // leaves behind.
    if (guard.entityDeclared) {
        if (doc != nullptr) xmlFreeDoc(doc);
        error = "document declares an entity; entities are not accepted";
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    // A document returned with wellFormed cleared is refused like a null one.
    if (doc == nullptr || !ctxt->wellFormed) {
        xmlErrorPtr last = xmlCtxtGetLastError(ctxt);
        error = last != nullptr ? trimMessage(last->message) : "document is not well-formed";
        // Falls back to a fixed text when there is no error or its message is empty.
        if (error.empty()) error = "document is not well-formed";
        if (doc != nullptr) xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    // Only the context is freed; the document is owned by the new object.
    xmlFreeParserCtxt(ctxt);
    Impl* impl = new Impl;
    impl->doc = doc;
    return std::unique_ptr<XmlDocument>(new XmlDocument(impl));
}

std::unique_ptr<XmlDocument> XmlDocument::createHolder() {
    ensureInitialised();
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    if (doc == nullptr) return nullptr;
    // The holder is the root, so rootElement returns it and its children stay inside this
    // document's tree.
    xmlNodePtr holder = xmlNewDocNode(doc, nullptr, BAD_CAST "holder", nullptr);
    if (holder == nullptr) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    xmlDocSetRootElement(doc, holder);
    Impl* impl = new Impl;
    impl->doc = doc;
    impl->holder = holder;
    return std::unique_ptr<XmlDocument>(new XmlDocument(impl));
}

namespace {

struct XPathErrorSink {
    std::string message;
};

void onXPathError(void* userData, xmlErrorPtr error) {
    XPathErrorSink* sink = static_cast<XPathErrorSink*>(userData);
    // Keeps only the first message reported during one evaluation.
    if (sink != nullptr && sink->message.empty() && error != nullptr) sink->message = trimMessage(error->message);
}

}  // namespace

bool XmlDocument::query(const std::string& expression, XmlQueryResult& result, std::string& error) const {
    silenceThread();
    // Cleared first, so a failed query leaves an empty result.
    result = XmlQueryResult();
    xmlXPathContextPtr ctx = xmlXPathNewContext(impl_->doc);
    if (ctx == nullptr) {
        error = "out of memory";
        return false;
    }
    XPathErrorSink sink;
    // The document node as context makes a relative path such as "a/b" start at the top.
    ctx->node = reinterpret_cast<xmlNodePtr>(impl_->doc);
    ctx->error = onXPathError;
    ctx->userData = &sink;
    xmlXPathObjectPtr obj = xmlXPathEvalExpression(xc(expression), ctx);
    if (obj == nullptr) {
        error = sink.message.empty() ? "invalid expression" : sink.message;
        xmlXPathFreeContext(ctx);
        return false;
    }
    bool ok = true;
    switch (obj->type) {
        case XPATH_NODESET:
            if (obj->nodesetval != nullptr) {
                for (int i = 0; i < obj->nodesetval->nodeNr; ++i) {
                    xmlNodePtr n = obj->nodesetval->nodeTab[i];
                    // Namespace nodes are copies owned by the result; they are not
                    // nodes of the document and are left out.
                    if (n == nullptr || n->type == XML_NAMESPACE_DECL) continue;
                    // Handles point into the document, so they stay valid after obj is freed
                    // below.
                    result.nodes.push_back(fromXml(n));
                }
            }
            break;
        case XPATH_BOOLEAN:
        case XPATH_NUMBER:
        case XPATH_STRING: {
            // Uses XPath string conversion: the number 3 gives "3", the boolean true gives "true".
            xmlChar* text = xmlXPathCastToString(obj);
            result.isScalar = true;
            if (text != nullptr) {
                result.scalar = reinterpret_cast<const char*>(text);
                xmlFree(text);
            }
            break;
        }
        default:
            // Other result kinds, such as undefined values, fail the query.
            error = "unsupported result type";
            ok = false;
            break;
    }
    xmlXPathFreeObject(obj);
    xmlXPathFreeContext(ctx);
    return ok;
}

XmlNode* XmlDocument::rootElement() const {
    // For a parsed document the holder is never linked in, so it is never returned here.
    return fromXml(xmlDocGetRootElement(impl_->doc));
}

bool XmlDocument::serialize(bool pretty, bool asUtf8, std::string& out) const {
    silenceThread();
    // Without asUtf8 the null encoding leaves the choice to the document's declared one.
    return saveWith(impl_->doc, nullptr, pretty, asUtf8 ? "UTF-8" : nullptr, true, out);
}

std::string XmlDocument::declaredEncoding() const {
    // A createHolder document gets no encoding from xmlNewDoc, so it yields the empty string.
    return impl_->doc->encoding != nullptr ? reinterpret_cast<const char*>(impl_->doc->encoding) : std::string();
}

XmlNode* XmlDocument::createElement(const std::string& name, const std::string& text) {
    // Validated before anything is allocated, so a refused call makes nothing.
    if (!isValidName(name) || !isValidText(text)) return nullptr;
    xmlNodePtr element = xmlNewDocNode(impl_->doc, nullptr, xc(name), nullptr);
    if (element == nullptr) return nullptr;
    if (!text.empty()) {
        // A text node: the value is data, escaped on output, never markup.
        xmlNodePtr textNode = xmlNewDocTextLen(impl_->doc, xc(text), static_cast<int>(text.size()));
        if (textNode == nullptr || xmlAddChild(element, textNode) == nullptr) {
            // On failure, every node made here is freed before returning null.
            if (textNode != nullptr) xmlFreeNode(textNode);
            xmlFreeNode(element);
            return nullptr;
        }
    }
    // Reuses the existing holder when there is one, otherwise makes one and stores it so the
    // destructor frees it.
    xmlNodePtr keeper = impl_->holder;
    if (keeper == nullptr) {
        // A parsed document keeps its detached elements under its own holder,
        // made on first use; it never appears in the document's tree.
        keeper = xmlNewDocNode(impl_->doc, nullptr, BAD_CAST "holder", nullptr);
        if (keeper == nullptr) {
            xmlFreeNode(element);
            return nullptr;
        }
        impl_->holder = keeper;
    }
    // Attached so the element is freed with the document if it is never moved.
    xmlAddChild(keeper, element);
    return fromXml(element);
}

XmlNodeKind XmlDocument::kind(const XmlNode* node) {
    const xmlNode* n = toXml(node);
    if (n == nullptr) return kXmlInvalidKind;
    switch (n->type) {
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE:
            return kXmlDocumentKind;
        case XML_ELEMENT_NODE:
            return kXmlElementKind;
        case XML_ATTRIBUTE_NODE:
            return kXmlAttributeKind;
        case XML_NAMESPACE_DECL:
            return kXmlNamespaceKind;
        case XML_PI_NODE:
            return kXmlProcessingInstructionKind;
        case XML_COMMENT_NODE:
            return kXmlCommentKind;
        case XML_TEXT_NODE:
        // With XML_PARSE_NOCDATA, libxml2 keeps CDATA content as plain text nodes; any CDATA node
        // still counts as text.
        case XML_CDATA_SECTION_NODE:
            return kXmlTextKind;
        case XML_DTD_NODE:
        case XML_DOCUMENT_TYPE_NODE:
            return kXmlDtdKind;
        default:
            return kXmlInvalidKind;
    }
}

std::string XmlDocument::name(const XmlNode* node) {
    const xmlNode* n = toXml(node);
    // A namespace handle is an xmlNs, whose layout shares only the type field with xmlNode, so its
    // other fields are never read.
    if (n == nullptr || n->type == XML_NAMESPACE_DECL) return std::string();
    if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE && n->type != XML_PI_NODE) return std::string();
    if (n->name == nullptr) return std::string();
    std::string local = reinterpret_cast<const char*>(n->name);
    // A prefixed name is written prefix:local, for example "xsi:type".
    if (n->ns != nullptr && n->ns->prefix != nullptr)
        return std::string(reinterpret_cast<const char*>(n->ns->prefix)) + ":" + local;
    return local;
}

bool XmlDocument::stringValue(const XmlNode* node, std::string& value) {
    const xmlNode* n = toXml(node);
    if (n == nullptr || n->type == XML_NAMESPACE_DECL) return false;
    // For an element this is the concatenated text of all its descendants.
    xmlChar* content = xmlNodeGetContent(n);
    if (content == nullptr) {
        // Elements without text, and empty text nodes, have the empty value.
        if (n->type == XML_ELEMENT_NODE || n->type == XML_TEXT_NODE || n->type == XML_COMMENT_NODE ||
            n->type == XML_ATTRIBUTE_NODE || n->type == XML_DOCUMENT_NODE) {
            value.clear();
            return true;
        }
        return false;
    }
    value = reinterpret_cast<const char*>(content);
    xmlFree(content);
    return true;
}

std::vector<XmlNode*> XmlDocument::children(const XmlNode* node) {
    std::vector<XmlNode*> list;
    const xmlNode* n = toXml(node);
    if (n == nullptr) return list;
    if (n->type != XML_ELEMENT_NODE && n->type != XML_DOCUMENT_NODE) return list;
    // Includes text, comment and processing-instruction children; an element's attributes live in
    // properties and are not listed.
    for (xmlNodePtr c = n->children; c != nullptr; c = c->next) list.push_back(fromXml(c));
    return list;
}

std::vector<std::pair<std::string, std::string>> XmlDocument::attributes(const XmlNode* node) {
    std::vector<std::pair<std::string, std::string>> list;
    const xmlNode* n = toXml(node);
    if (n == nullptr || n->type != XML_ELEMENT_NODE) return list;
    for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
        std::string value;
        // An xmlAttr is handled through name and stringValue, which read only fields shared with
        // xmlNode; a failed read leaves the value empty.
        stringValue(reinterpret_cast<const XmlNode*>(a), value);
        list.emplace_back(name(reinterpret_cast<const XmlNode*>(a)), value);
    }
    return list;
}

bool XmlDocument::xmlText(const XmlNode* node, bool pretty, std::string& out) {
    const xmlNode* n = toXml(node);
    if (n == nullptr || n->type == XML_NAMESPACE_DECL) return false;
    silenceThread();
    xmlNodePtr target = const_cast<xmlNodePtr>(n);
    // A document node is written whole with its declaration; any other node without one.
    if (n->type == XML_DOCUMENT_NODE)
        return saveWith(reinterpret_cast<xmlDocPtr>(target), nullptr, pretty, "UTF-8", true, out);
    if (!saveWith(n->doc, target, pretty, "UTF-8", false, out)) return false;
    // An attribute is written with the blank that separates it in a tag.
    if (n->type == XML_ATTRIBUTE_NODE && !out.empty() && out[0] == ' ') out.erase(0, 1);
    return true;
}

bool XmlDocument::appendChild(XmlNode* parentNode, XmlNode* childNode) {
    xmlNodePtr parent = toXml(parentNode);
    xmlNodePtr child = toXml(childNode);
    if (parent == nullptr || child == nullptr) return false;
    // Only an element can take children here.
    if (parent->type != XML_ELEMENT_NODE) return false;
    // Text nodes are not moved: libxml2 merges adjacent text, which would
    // free the moved node under its handle.
    if (child->type != XML_ELEMENT_NODE && child->type != XML_COMMENT_NODE && child->type != XML_PI_NODE) return false;
    // Walks up from parent; finding child there means the move would put a node inside its own
    // subtree, and the walk stops at the document node.
    for (xmlNodePtr up = parent; up != nullptr; up = up->parent) {
        if (up == child) return false;
        if (up->type == XML_DOCUMENT_NODE) break;
    }
    // Detaches child from its old parent or holder before it is attached again.
    xmlUnlinkNode(child);
    // xmlAddChild moves the subtree into the parent's document.
    return xmlAddChild(parent, child) != nullptr;
}

bool XmlDocument::setAttribute(XmlNode* elementNode, const std::string& attrName, const std::string& value) {
    xmlNodePtr element = toXml(elementNode);
    if (element == nullptr || element->type != XML_ELEMENT_NODE) return false;
    if (!isValidName(attrName) || !isValidText(value)) return false;
    // xmlSetProp stores the value as text; it is escaped when written.
    return xmlSetProp(element, xc(attrName), xc(value)) != nullptr;
}

bool XmlDocument::isValidName(const std::string& text) {
    // An empty name fails here before any further check.
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    if (!isValidText(text)) return false;
    // Rejects blanks and characters that XML does not allow in names.
    return xmlValidateName(xc(text), 0) == 0;
}

bool XmlDocument::isValidText(const std::string& text) {
    // The empty string passes, since the loop never runs.
    for (size_t i = 0; i < text.size();) {
        unsigned cp = 0;
        size_t len = decodeUtf8(text, i, cp);
        if (len == 0 || !isXmlChar(cp)) return false;
        i += len;
    }
    // Lengths are passed to libxml2 as int, so longer text fails.
    return text.size() <= static_cast<size_t>(INT_MAX);
}

}  // namespace platform
