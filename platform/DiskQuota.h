// DiskQuota: the per-user disk quota of the volume that holds a path, as far
// as the platform enforces one. The process-wide instance can be replaced
// (tests); the system default reports that no quota applies, which is how
// Linux volumes are set up unless an administrator turns quotas on.
//
// Thread safety: the default instance is safe for concurrent use; a
// replacement must be installed before other threads ask and must outlive
// their use.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// One user's limits on one volume, in bytes (0: no limit of that kind).
struct DiskQuotaRecord {
    uint64_t softLimitBytes = 0;
    uint64_t hardLimitBytes = 0;
    uint64_t usedBytes = 0;
};

class DiskQuota {
public:
    virtual ~DiskQuota() = default;

    // True when quotas do not bind this process (its effective or real user
    // is root).
    virtual bool callerExempt();
    // Whether user quotas are on for the volume of `path`: 0 with `enabled`
    // set, or an error number (ENOTSUP: the volume has no quota support).
    virtual int userQuotasEnabled(const std::string& path, bool& enabled);
    // The effective user's record on the volume of `path`: 0, or an error number.
    virtual int userQuota(const std::string& path, DiskQuotaRecord& out);

    // The instance in use. Never null.
    static DiskQuota& current();
    // Installs `quota` (not owned); null restores the system default.
    static void setCurrent(DiskQuota* quota);
};

}  // namespace platform
