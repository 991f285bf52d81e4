/*
 * Keeps the current bridge services in an atomic pointer; while none is set, getBridgeServices()
 * falls back to the built-in instance.
 */
#include "core/BridgeServices.h"

#include <atomic>

// Defined with the bridge's adapter (BridgeServicesBuiltIn.cpp).
BridgeServices* builtInBridgeServices();

namespace {
std::atomic<BridgeServices*> currentServices{nullptr};
}

BridgeServices* getBridgeServices() {
    BridgeServices* services = currentServices.load();
    return services ? services : builtInBridgeServices();
}

void setBridgeServices(BridgeServices* services) {
    currentServices.store(services);
}
