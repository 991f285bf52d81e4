// The node and node-list handles that XMLParser hands out. Both are opaque:
// callers pass them back to the parser that made them and never free them.
// A node lives as long as the document that holds it; a node list as long
// as the parser that made it.
#ifndef JRX_UTIL_TVNODE_H
#define JRX_UTIL_TVNODE_H

struct TVNodeHandle;
struct TVNodeListHandle;

typedef TVNodeHandle* TVNode;
typedef TVNodeListHandle* TVNodeList;

#endif
