/*
 * Wraps a platform XML document behind the XMLParser interface. An init call either reads a file
 * through readWholeFile or takes a string, parses it once and keeps the result in document_. After
 * that, every query, map and text call first passes ready() and then works on that document.
 * Queries go through runQuery, which swaps the evaluator's node vector, scalar flag and scalar
 * text out to the caller; node lists move into lists_ so a TVNodeList handle stays valid for the
 * parser's life. New elements are made in a separate holder document created on first use, so
 * building nodes needs no loaded document, and every message goes through log() with one component
 * name.
 */
#include "util/XMLParser.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/XmlDocument.h"
#include "util/LibraryLog.h"
#include "util/Logger.h"

namespace {

// Component name passed with every message, so each recorded line reads as level, then XMLParser,
// then the message text.
const char kComponent[] = "XMLParser";

// A handle is the platform node pointer itself, and the cast in either direction changes no bits,
// so a TVNode from one parser names the same node when given to another.
platform::XmlNode* toNode(TVNode node) {
    return reinterpret_cast<platform::XmlNode*>(node);
}
TVNode toHandle(platform::XmlNode* node) {
    return reinterpret_cast<TVNode>(node);
}

// What a query hands back, and the object that a TVNodeList handle points at once it is stored in
// lists_.
typedef std::vector<platform::XmlNode*> NodeVector;

// Reads a whole file of at most `maxBytes` bytes; false with the reason in
// `error`.
bool readWholeFile(const std::string& path, std::string& bytes, std::string& error, size_t maxBytes) {
    // O_CLOEXEC keeps the descriptor from passing into a child process that is started while the
    // file is open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Opening a directory read-only succeeds, so a directory is caught here by its mode and
    // reported with the error text for EISDIR.
    if (S_ISDIR(st.st_mode)) {
        error = std::strerror(EISDIR);
        ::close(fd);
        return false;
    }
    // The message is built before the size check because the read loop below reuses it when a
    // non-regular file or a growing file passes the limit.
    const std::string tooLarge = "the file holds more than the limit of " + std::to_string(maxBytes) + " bytes";
    // Only a regular file's st_size is meaningful. With a limit of 99 and a file of 100 bytes, 100
    // > 99 refuses the file here, before any byte is read.
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > maxBytes) {
        error = tooLarge;
        ::close(fd);
        return false;
    }
    // The page cache is not worth filling with a file read once.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_NOREUSE);
    // Bytes collect in a local string and reach `bytes` only by the final swap, so the caller's
    // string stays untouched on every failure path.
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported, since EINTR means no
            // data was lost.
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        // data.size() never exceeds maxBytes, so the subtraction cannot wrap. With maxBytes 100,
        // 90 bytes held and 20 more read, 20 > 10 and the read stops. With the SIZE_MAX default
        // the limit never trips in practice.
        if (static_cast<size_t>(n) > maxBytes - data.size()) {
            error = tooLarge;  // it grew, or is no plain file
            ::close(fd);
            return false;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // A swap hands the buffer over without copying it.
    bytes.swap(data);
    return true;
}

}  // namespace

// Only logger needs setting here; document_, holder_ and lists_ start empty.
XMLParser::XMLParser() : logger(nullptr) {}

XMLParser::~XMLParser() = default;

// Packs the printf-style arguments into a va_list for the library logger and adds the fixed
// component, so every message of the class takes one route.
void XMLParser::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    utilLibraryLogV(logger, level, kComponent, format, args);
    va_end(args);
}

// Gate for the query, list, text and map calls. With no document it logs two debug lines, a fixed
// one followed by the caller's own message, and returns false so the caller returns its failure
// result.
bool XMLParser::ready(const char* message) {
    if (document_) return true;
    log(quil::LEVEL_DEBUG, "XML Not initialized");
    log(quil::LEVEL_DEBUG, "%s", message);
    return false;
}

bool XMLParser::initWithXMLPath(const std::string& path) {
    // SIZE_MAX as the bound means no file is ever refused for its size alone.
    return initWithXMLPath(path, SIZE_MAX);
}

bool XMLParser::initWithXMLPath(const std::string& path, size_t maxBytes) {
    // Checked before any read, so a second init neither opens the file nor replaces the loaded
    // document.
    if (document_) {
        log(quil::LEVEL_WARN, "Error Description : XML is already initialized, trying to initilize again.");
        return false;
    }
    std::string bytes;
    std::string error;
    if (!readWholeFile(path, bytes, error, maxBytes)) {
        log(quil::LEVEL_WARN, "ERROR invalid xml file path. Could not read data from path %s", path.c_str());
        log(quil::LEVEL_WARN, "Error Description %s", error.c_str());
        return false;
    }
    std::unique_ptr<platform::XmlDocument> doc;
    // An exception from the parser becomes the error text, so it is logged like an ordinary parse
    // failure and none escapes the call.
    try {
        doc = platform::XmlDocument::parse(bytes, error);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!doc) {
        log(quil::LEVEL_WARN, "Error in initWithXMLPath %s", path.c_str());
        log(quil::LEVEL_WARN, "Error Description %s", error.c_str());
        return false;
    }
    // document_ is set only after a successful parse, so a failed init leaves the parser free for
    // another attempt.
    document_ = std::move(doc);
    return true;
}

bool XMLParser::initWithXMLString(const std::string& xml) {
    if (document_) {
        log(quil::LEVEL_WARN, "Error Description : XML is already initialized, tring to initilize again.");
        return false;
    }
    std::string error;
    std::unique_ptr<platform::XmlDocument> doc;
    try {
        doc = platform::XmlDocument::parse(xml, error);
    } catch (const std::exception& e) {
        // Unlike the path variant, an exception here returns at once with its own message, and
        // both failure kinds log at debug level rather than as warnings.
        log(quil::LEVEL_DEBUG, "Exception in initWithXMLString, error description - %s", e.what());
        return false;
    }
    if (!doc) {
        log(quil::LEVEL_DEBUG, "Error in initWithXMLString, error description - %s", error.c_str());
        return false;
    }
    document_ = std::move(doc);
    return true;
}

bool XMLParser::isInitialized() const {
    return document_ != nullptr;
}

bool XMLParser::saveToFile(const std::string& path) {
    // Refuses an empty path or a missing document without logging anything.
    if (path.empty() || !document_) return false;
    // A declared encoding other than UTF-8 is written as UTF-8; a document
    // without a declaration is written as it stands.
    const bool declared = !document_->declaredEncoding().empty();
    // The whole text is built in memory first, so a failed serialize returns before AtomicFile is
    // called and the file at `path` is never touched.
    std::string text;
    if (!document_->serialize(true, declared, text)) return false;
    return platform::AtomicFile::write(path, text, 0644, nullptr);
}

// Callers must pass ready() first, because document_ is dereferenced here without a check. A
// scalar result, such as from count(), sets isScalar and puts its text in scalarValue, and may
// leave nodes empty.
bool XMLParser::runQuery(const std::string& query, NodeVector& nodes, bool& scalar, std::string& scalarValue,
                         std::string& error) {
    platform::XmlQueryResult result;
    if (!document_->query(query, result, error)) return false;
    nodes.swap(result.nodes);
    scalar = result.isScalar;
    scalarValue.swap(result.scalar);
    return true;
}

bool XMLParser::nodeExistsXQuery(const std::string& query) {
    if (!ready(("Error in nodeExistsXQuery for query - " + query).c_str())) return false;
    NodeVector nodes;
    bool scalar = false;
    std::string value, error;
    // A scalar result counts as found whatever its value; only a node result with no nodes, or a
    // failed evaluation, gives false.
    if (!runQuery(query, nodes, scalar, value, error) || (!scalar && nodes.empty())) {
        log(quil::LEVEL_DEBUG, "Node count < 0 in nodeExistsXQuery for query - %s", query.c_str());
        return false;
    }
    return true;
}

bool XMLParser::stringValueForXQuery(const std::string& query, std::string& value) {
    if (!ready(("Error in stringValueForXQuery for query - " + query).c_str())) return false;
    NodeVector nodes;
    bool scalar = false;
    std::string scalarValue, error;
    if (!runQuery(query, nodes, scalar, scalarValue, error) || (!scalar && nodes.empty())) {
        log(quil::LEVEL_DEBUG, "Node count < 0 in stringValueForXQuery for query - %s", query.c_str());
        return false;
    }
    // A scalar returns its text directly. For a node set only the first node is read, so
    // /applications/application yields the joined text of the first application alone.
    if (scalar) {
        value = scalarValue;
        return true;
    }
    std::string text;
    if (!platform::XmlDocument::stringValue(nodes[0], text)) {
        log(quil::LEVEL_DEBUG, "Error is accessing property value in stringValueForXQuery for query - %s",
            query.c_str());
        return false;
    }
    // value is assigned only after the string value was read, so the caller's string stays
    // untouched on every failure.
    value = text;
    return true;
}

TVNode XMLParser::getNodeForXQuery(const std::string& query) {
    if (!ready(("Error in getNodeForXQuery for query - " + query).c_str())) return nullptr;
    NodeVector nodes;
    bool scalar = false;
    std::string value, error;
    // Only nodes qualify here: a scalar result such as count() leaves nodes empty and gives NULL.
    if (!runQuery(query, nodes, scalar, value, error) || nodes.empty()) {
        log(quil::LEVEL_DEBUG, "Node count < 0 in getNodeForXQuery for query - %s", query.c_str());
        return nullptr;
    }
    return toHandle(nodes[0]);
}

TVNodeList XMLParser::getNodeListForXQuery(const std::string& query, unsigned* count) {
    // count is zeroed first, so every failure path, including the not-initialised one, leaves it
    // at 0.
    if (count != nullptr) *count = 0;
    if (!ready(("Error in getNodeListForXQuery for query - " + query).c_str())) return nullptr;
    NodeVector nodes;
    bool scalar = false;
    std::string value, error;
    if (!runQuery(query, nodes, scalar, value, error)) {
        log(quil::LEVEL_DEBUG, "Node Not found in getNodeListForXQuery for query - %s - err( %s )", query.c_str(),
            error.c_str());
        return nullptr;
    }
    // A query that succeeds with no nodes returns NULL without a log line; only evaluator errors
    // are logged above.
    if (nodes.empty()) return nullptr;
    if (count != nullptr) *count = static_cast<unsigned>(nodes.size());
    // The vector moves into a heap object owned by lists_, whose address stays fixed as lists_
    // grows. Each call adds one list, and lists are freed only with the parser.
    lists_.emplace_back(new NodeVector(std::move(nodes)));
    return reinterpret_cast<TVNodeList>(lists_.back().get());
}

TVNode XMLParser::getNodeAtIndexFromNodeList(TVNodeList list, int index) {
    if (!ready("Error in getNodeAtIndexFromNodeList")) return nullptr;
    if (list == nullptr) {
        log(quil::LEVEL_DEBUG, "Error in getNodeAtIndexFromNodeList, TVNodeList is NULL");
        return nullptr;
    }
    const NodeVector* nodes = reinterpret_cast<const NodeVector*>(list);
    // index is tested as a signed value first, so -1 is refused instead of turning into a huge
    // size_t.
    if (index < 0 || static_cast<size_t>(index) >= nodes->size()) {
        log(quil::LEVEL_DEBUG, "Error in getNodeAtIndexFromNodeList, invalid index - %d ", index);
        return nullptr;
    }
    return toHandle((*nodes)[static_cast<size_t>(index)]);
}

bool XMLParser::getNodeXMLString(TVNode node, std::string& xml) {
    if (!ready("Error in getNodeXMLString")) return false;
    if (node == nullptr) {
        log(quil::LEVEL_DEBUG, "Error in getNodeXMLString, node is null");
        return false;
    }
    // The first child that is not a comment wins, and it may be a text node. A node with no
    // children logs; a node with only comments fails without a message.
    NodeVector children = platform::XmlDocument::children(toNode(node));
    if (children.empty()) {
        log(quil::LEVEL_DEBUG, "Error in getNodeXMLString, current node is null");
        return false;
    }
    for (platform::XmlNode* child : children) {
        if (platform::XmlDocument::kind(child) == platform::kXmlCommentKind) continue;
        std::string text;
        if (!platform::XmlDocument::xmlText(child, false, text)) return false;
        xml = text;
        return true;
    }
    return false;
}

bool XMLParser::getNodeXMLStringOfNode(TVNode node, std::string& xml) {
    if (!ready("Error invalid access in getNodeXMLStringOfNode")) return false;
    if (node == nullptr) {
        log(quil::LEVEL_DEBUG, "Error in getNodeXMLString, node is null");
        return false;
    }
    std::string text;
    // The node is written on its own; unlike getNodeXMLString, its children are not searched.
    if (!platform::XmlDocument::xmlText(toNode(node), false, text)) return false;
    xml = text;
    return true;
}

std::map<std::string, std::string> XMLParser::getMapFromNode(TVNode node) {
    std::map<std::string, std::string> map;
    if (!ready("Error in getMapFromNode")) return map;
    if (node == nullptr) {
        log(quil::LEVEL_DEBUG, "getMapFromNode ... node is null");
        return map;
    }
    // Each child of a kind other than comment or text gets an entry. stringValue's result is not
    // checked, so a child still enters even when its value cannot be read.
    for (platform::XmlNode* child : platform::XmlDocument::children(toNode(node))) {
        const platform::XmlNodeKind kind = platform::XmlDocument::kind(child);
        if (kind == platform::kXmlCommentKind || kind == platform::kXmlTextKind) continue;
        std::string value;
        platform::XmlDocument::stringValue(child, value);
        map.emplace(platform::XmlDocument::name(child), value);  // first of a name wins
    }
    return map;
}

std::map<std::string, std::string> XMLParser::getMapOfNode(TVNode node) {
    std::map<std::string, std::string> map;
    if (!ready("Error in getMapOfNode")) return map;
    if (node == nullptr) {
        log(quil::LEVEL_DEBUG, "getMapFromNode ... node is null");
        return map;
    }
    const platform::XmlNodeKind kind = platform::XmlDocument::kind(toNode(node));
    // A comment or text node has no name to key the map, so it yields an empty map.
    if (kind == platform::kXmlCommentKind || kind == platform::kXmlTextKind) return map;
    std::string value;
    platform::XmlDocument::stringValue(toNode(node), value);
    map.emplace(platform::XmlDocument::name(toNode(node)), value);
    return map;
}

std::map<std::string, std::string> XMLParser::getAttributeMapFromNode(TVNode node) {
    std::map<std::string, std::string> map;
    if (!ready("Error in getMapFromNode")) return map;
    if (node == nullptr) {
        log(quil::LEVEL_DEBUG, "getMapFromNode ... node is null");
        return map;
    }
    for (const auto& attribute : platform::XmlDocument::attributes(toNode(node)))
        map.emplace(attribute.first, attribute.second);
    return map;
}

bool XMLParser::getRootNode(TVNode* root) {
    if (!document_) {
        log(quil::LEVEL_DEBUG, "Error in getRootNode");
        return false;
    }
    // A NULL root pointer only tests whether a document is loaded.
    if (root != nullptr) *root = toHandle(document_->rootElement());
    return true;
}

platform::XmlNode* XMLParser::makeElement(const std::string& name, const std::string& value) {
    // The holder document is created on first use and kept for the parser's life. Elements made
    // here stay owned by it until appended elsewhere, so their handles stay valid meanwhile.
    if (!holder_) holder_ = platform::XmlDocument::createHolder();
    // NULL means either that the holder could not be made or that createElement refused the name
    // or text; callers log one message for both cases.
    if (!holder_) return nullptr;
    return holder_->createElement(name, value);
}

bool XMLParser::createNodeWithNameAndValue(const std::string& name, const std::string& value, TVNode* node) {
    platform::XmlNode* element = makeElement(name, value);
    if (element == nullptr) {
        log(quil::LEVEL_DEBUG, "Error in createNodeWithNameAndValue, XML Not initialized.");
        return false;
    }
    // node is written only on success, so a refused name leaves the caller's handle as it was.
    if (node != nullptr) *node = toHandle(element);
    return true;
}

bool XMLParser::addChildToNode(const std::string& name, const std::string& value, TVNode parent) {
    return addChildToNode(name, value, parent, nullptr);
}

bool XMLParser::addChildToNode(const std::string& name, const std::string& value, TVNode parent, TVNode* newNode) {
    if (parent == nullptr) {
        log(quil::LEVEL_DEBUG, "Error in createNodeWithNameAndValue, node is null!");
        return false;
    }
    platform::XmlNode* element = makeElement(name, value);
    if (element == nullptr) {
        log(quil::LEVEL_DEBUG, "createNodeWithNameAndValue fails inside addChildToNode!");
        return false;
    }
    // appendChild decides whether the parent can take children; on refusal the new element stays
    // detached in the holder.
    if (!platform::XmlDocument::appendChild(toNode(parent), element)) {
        log(quil::LEVEL_DEBUG, "Error in addChildToNode, the node cannot take children");
        return false;
    }
    if (newNode != nullptr) *newNode = toHandle(element);
    return true;
}

bool XMLParser::addChildToNode(TVNode node, TVNode parent) {
    if (node == nullptr || parent == nullptr) {
        log(quil::LEVEL_DEBUG, "Error in addChildToNode, newNode or node is null!");
        return false;
    }
    // appendChild does the move and detaches node from its old parent, even when that parent lies
    // in another parser's document.
    if (!platform::XmlDocument::appendChild(toNode(parent), toNode(node))) {
        log(quil::LEVEL_DEBUG, "Error in addChildToNode, the node cannot be moved there");
        return false;
    }
    return true;
}

bool XMLParser::getXMLString(std::string& xml) {
    if (!document_) {
        log(quil::LEVEL_DEBUG, "Error in getXMLString");
        return false;
    }
    std::string text;
    // The text is built in a local string, so xml keeps its old contents if serializing fails.
    if (!document_->serialize(true, true, text)) return false;
    xml = text;
    return true;
}

bool XMLParser::addAttributeToNode(TVNode node, const std::string& name, const std::string& value) {
    if (node == nullptr) {
        log(quil::LEVEL_DEBUG, "Error in addAttributeToNode, node is null!");
        return false;
    }
    // setAttribute judges the name and value, and on success replaces any attribute of the same
    // name.
    if (!platform::XmlDocument::setAttribute(toNode(node), name, value)) {
        log(quil::LEVEL_DEBUG, "Error in addAttributeToNode, invalid node, name or value");
        return false;
    }
    return true;
}
