// HostedServicesEvent: one telemetry event as the event service receives it:
// its identity, codes and source, and its parameters in the order they were
// set; written out as a "HostedServicesEvent" XML element.
//
// Thread safety: one thread at a time. The event-tracking client hands an
// event to another thread only after no caller can reach it any more.
#ifndef JRX_TELEMETRY_HOSTEDSERVICESEVENT_H
#define JRX_TELEMETRY_HOSTEDSERVICESEVENT_H

#include <string>
#include <utility>
#include <vector>

namespace DIVOzivozuva {

class HostedServicesEvent {
public:
    HostedServicesEvent() = default;
    virtual ~HostedServicesEvent() = default;
    HostedServicesEvent(const HostedServicesEvent&) = delete;
    HostedServicesEvent& operator=(const HostedServicesEvent&) = delete;

    // Removes the first parameter called `name`, if any, and appends (name,
    // value) at the end. False, nothing changed, when either is null.
    bool setParameter(const char* name, const char* value);
    // True when a parameter called `name` exists with a non-empty value.
    bool hasParameter(const char* name) const;

    // The event as a pretty-printed UTF-8 document whose root is
    // "HostedServicesEvent": the non-empty fields in their fixed order, then
    // "eventParamData" with one "eventParam" per parameter. False when the
    // document cannot be built.
    virtual bool toXML(std::string& xml) const;

    std::vector<std::pair<std::string, std::string>> parameters;
    std::string eventGuid;
    std::string eventDts;
    std::string eventCode;
    std::string eventSubCode;
    std::string eventSource;
    std::string userGuid;
    std::string eventReqActionCode;
    std::string userTID;
    std::string blob;
};

}  // namespace DIVOzivozuva

#endif
