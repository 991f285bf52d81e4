// ETSData: the event-tracking client's record of one event: the event itself
// (owned) and the descriptor key it was sent under (empty until then).
//
// Thread safety: as HostedServicesEvent; the client hands a record to one
// thread at a time.
#ifndef JRX_TELEMETRY_ETSDATA_H
#define JRX_TELEMETRY_ETSDATA_H

#include <memory>
#include <string>

#include "telemetry/HostedServicesEvent.h"

struct ETSData {
    std::string descriptorKey;
    std::unique_ptr<DIVOzivozuva::HostedServicesEvent> event;
};

#endif
