/*
 * Wraps one PDMInstance: each constructor creates the instance (the second with the given clock),
 * each operation forwards to it unchanged and returns its result, and the destructor deletes it
 * and clears the pointer.
 */
#include "pdm/PDMHandle.h"

#include "pdm/PDMInstance.h"

namespace tarvo {
namespace PackageDownloadManager {

PDMHandle::PDMHandle() : instance(new PDMInstance()) {}

PDMHandle::PDMHandle(Clock& clock) : instance(new PDMInstance(clock)) {}

PDMHandle::~PDMHandle() {
    delete instance;
    instance = nullptr;
}

int PDMHandle::init(const PDMInitiatorInfo* info) {
    return instance->init(info);
}
int PDMHandle::run() {
    return instance->run();
}
int PDMHandle::resume() {
    return instance->resume();
}
int PDMHandle::cancel() {
    return instance->cancel();
}
int PDMHandle::setPreferences(const DLEPrefStruct* preferences) {
    return instance->setPreferences(preferences);
}
int PDMHandle::getProgress(PDMProgress* progress) {
    return instance->getProgress(progress);
}
int PDMHandle::getStatus(PDMStatus* status) {
    return instance->getStatus(status);
}

}  // namespace PackageDownloadManager
}  // namespace tarvo
