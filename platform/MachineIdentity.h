// MachineIdentity: the facts that identify this machine and the user a
// process works for: the machine's serial number, the hardware addresses of
// its primary Ethernet interfaces and the logon user's name. The preference
// store binds its encryption keys to them, so each must come out the same in
// every run, and the same for root and for the console user.
//
// The system implementation on Linux:
// - serial number: the first 12 characters of /etc/machine-id (32 lower-case
//   hexadecimal digits), in upper case; none when the file is missing, empty
//   or not of that form;
// - primary Ethernet interface: among the interfaces of /sys/class/net that
//   are physical (a "device" entry) and of Ethernet type ("type" 1) with a
//   non-zero address, the one with the lowest interface index; none when
//   there is no such interface;
// - logon user: for a process running as root, the console user
//   (platform::Users), since root works on that user's behalf; otherwise the
//   real user of the process.
//
// Tests put a fixed identity in place with use().
//
// Thread safety: instance() and use() are safe for concurrent use; the
// system implementation keeps no state. A test sets its identity before the
// code under test runs and keeps it alive until that code has finished.
#ifndef JRX_PLATFORM_MACHINEIDENTITY_H
#define JRX_PLATFORM_MACHINEIDENTITY_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class MachineIdentity {
public:
    typedef std::array<uint8_t, 6> HardwareAddress;

    virtual ~MachineIdentity();

    // The machine's serial number. False, `serial` untouched, when there is
    // none.
    virtual bool serialNumber(std::string& serial) const = 0;

    // The hardware addresses of the primary Ethernet interfaces, in the
    // platform's order (the system implementation gives at most one).
    // False, `addresses` untouched, when the interfaces cannot be listed;
    // true with an empty list when there is none.
    virtual bool primaryEthernetAddresses(std::vector<HardwareAddress>& addresses) const = 0;

    // The name of the user the process works for. False, `name` untouched,
    // when it cannot be found.
    virtual bool logonUserName(std::string& name) const = 0;

    // The identity in use: the one given to use(), else the system's.
    static const MachineIdentity& instance();

    // Puts `identity` (not owned; null: the system's again) in place for
    // every later instance() call.
    static void use(const MachineIdentity* identity);
};

// The system's identity, read from the files named above; tests may point it
// at a folder tree of their own.
class SystemMachineIdentity : public MachineIdentity {
public:
    explicit SystemMachineIdentity(const std::string& machineIdPath = "/etc/machine-id",
                                   const std::string& networkClassFolder = "/sys/class/net");

    bool serialNumber(std::string& serial) const override;
    bool primaryEthernetAddresses(std::vector<HardwareAddress>& addresses) const override;
    bool logonUserName(std::string& name) const override;

private:
    std::string machineIdPath_;
    std::string networkClassFolder_;
};

}  // namespace platform

#endif
