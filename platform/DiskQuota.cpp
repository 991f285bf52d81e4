/*
 * Default quota behaviour, in which user quotas are reported off and no record is available;
 * current() returns an installed replacement if one is set, else the static default.
 */
#include "platform/DiskQuota.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace platform {

namespace {
DiskQuota systemQuota;
std::atomic<DiskQuota*> installed{nullptr};
}  // namespace

bool DiskQuota::callerExempt() {
    return geteuid() == 0 || getuid() == 0;
}

int DiskQuota::userQuotasEnabled(const std::string&, bool& enabled) {
    enabled = false;
    return 0;
}

int DiskQuota::userQuota(const std::string&, DiskQuotaRecord&) {
    return ENOTSUP;
}

DiskQuota& DiskQuota::current() {
    DiskQuota* q = installed.load();
    // A null pointer stored by setCurrent falls back here to the default.
    return q ? *q : systemQuota;
}

void DiskQuota::setCurrent(DiskQuota* quota) {
    installed.store(quota);
}

}  // namespace platform
