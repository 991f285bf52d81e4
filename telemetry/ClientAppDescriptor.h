// ClientAppDescriptor: the client application that events come from (its
// name, version and event-tracking prefix), written as a
// "ClientAppDescriptor" XML element.
//
// Thread safety: one thread at a time.
#ifndef JRX_TELEMETRY_CLIENTAPPDESCRIPTOR_H
#define JRX_TELEMETRY_CLIENTAPPDESCRIPTOR_H

#include <string>

class ClientAppDescriptor {
public:
    // The document with the children clientAppName, clientAppVersion and
    // etsPrefix (always present, possibly empty), in this order. False when
    // it cannot be built.
    bool toXML(std::string& xml) const;

    std::string clientAppName;
    std::string clientAppVersion;
    std::string etsPrefix;
};

#endif
