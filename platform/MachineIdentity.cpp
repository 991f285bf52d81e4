/*
 * Reads the machine's identity facts from the file system and decides which MachineIdentity
 * callers get. instance() returns the identity stored by use() in an atomic pointer, else a
 * function-local SystemMachineIdentity built with the default paths. The system implementation
 * reads every fact through readSmallFile, which opens without blocking and accepts only a regular
 * file, then checks the text before using it: the machine id must be 32 lower-case hex digits, and
 * an interface's type, index and address must all parse before it can be chosen. The logon name
 * comes from platform::Users.
 */
#include "platform/MachineIdentity.h"

#include "platform/Users.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Null while no identity has been chosen; stored and loaded atomically so that use() in one thread
// and instance() in another need no lock.
std::atomic<const MachineIdentity*> chosenIdentity{nullptr};

// The first `limit` bytes of a small file, without its trailing white space.
bool readSmallFile(const std::string& path, std::string& text, size_t limit = 256) {
    // O_NONBLOCK keeps a FIFO at the path from blocking the open; the regular-file check below
    // then refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::string content;
    char buf[256];
    // Reads in 256-byte chunks until `limit` bytes are in or the file ends; the last chunk can go
    // past `limit`, so the text is cut back afterwards.
    while (content.size() < limit) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        content.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (content.size() > limit) content.resize(limit);
    while (!content.empty() && std::isspace(static_cast<unsigned char>(content.back()))) content.pop_back();
    text = content;
    return true;
}

// Accepts exactly six pairs of hex digits in either case, joined by colons (17 characters):
// "0A:1b:2C:3d:4E:5f" gives the bytes 0x0a 0x1b 0x2c 0x3d 0x4e 0x5f.
bool parseHardwareAddress(const std::string& text, MachineIdentity::HardwareAddress& address) {
    // "xx:xx:xx:xx:xx:xx"
    if (text.size() != 17) return false;
    for (size_t i = 0; i < 6; ++i) {
        const char hi = text[3 * i];
        const char lo = text[3 * i + 1];
        if (!std::isxdigit(static_cast<unsigned char>(hi)) || !std::isxdigit(static_cast<unsigned char>(lo)))
            return false;
        // The separator after pair i sits at 3*i+2; the last pair has none, which the length check
        // of 17 already makes sure of.
        if (i < 5 && text[3 * i + 2] != ':') return false;
        const char pair[3] = {hi, lo, '\0'};
        address[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
    }
    return true;
}

// Digits only and at most ten of them; an empty text, a sign or a space is refused.
bool parseIndex(const std::string& text, long& index) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    index = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

MachineIdentity::~MachineIdentity() = default;

const MachineIdentity& MachineIdentity::instance() {
    static const SystemMachineIdentity systemIdentity;
    // Loaded on every call, so a later use() takes effect at the next instance() call; the system
    // identity is built once, on the first call.
    const MachineIdentity* chosen = chosenIdentity.load();
    return chosen ? *chosen : systemIdentity;
}

void MachineIdentity::use(const MachineIdentity* identity) {
    chosenIdentity.store(identity);
}

SystemMachineIdentity::SystemMachineIdentity(const std::string& machineIdPath, const std::string& networkClassFolder)
    : machineIdPath_(machineIdPath), networkClassFolder_(networkClassFolder) {}

bool SystemMachineIdentity::serialNumber(std::string& serial) const {
    std::string id;
    // readSmallFile has already dropped the trailing newline, so a file of the expected form
    // leaves exactly 32 characters; upper-case digits fail the check below.
    if (!readSmallFile(machineIdPath_, id) || id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    // For example "3d1219c7c4c5404a..." gives "3D1219C7C4C5".
    std::string text = id.substr(0, 12);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    serial = text;
    return true;
}

bool SystemMachineIdentity::primaryEthernetAddresses(std::vector<HardwareAddress>& addresses) const {
    DIR* dir = opendir(networkClassFolder_.c_str());
    if (dir == nullptr) return false;
    // Starting from LONG_MAX, the lowest index seen wins; on a tie the strict comparison below
    // keeps the entry readdir returned first.
    long bestIndex = LONG_MAX;
    HardwareAddress best{};
    bool found = false;
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string base = networkClassFolder_ + "/" + name;
        struct stat st;
        // Virtual interfaces (loopback, bridges, tunnels) have no device.
        if (lstat((base + "/device").c_str(), &st) != 0) continue;
        std::string type, indexText, addressText;
        long index = 0;
        HardwareAddress address{};
        if (!readSmallFile(base + "/type", type) || type != "1") continue;
        if (!readSmallFile(base + "/ifindex", indexText) || !parseIndex(indexText, index)) continue;
        if (!readSmallFile(base + "/address", addressText) || !parseHardwareAddress(addressText, address)) continue;
        // An all-zero address counts as no address, so such an interface is skipped.
        if (address == HardwareAddress{}) continue;
        if (index < bestIndex) {
            bestIndex = index;
            best = address;
            found = true;
        }
    }
    closedir(dir);
    // Cleared only once the folder has been read, so a failed opendir leaves `addresses` as it
    // was; a folder with no qualifying interface gives true and an empty list.
    addresses.clear();
    if (found) addresses.push_back(best);
    return true;
}

bool SystemMachineIdentity::logonUserName(std::string& name) const {
    // Root reports the console user's name; the uid that consoleUser also fills in is not used
    // here.
    if (Users::isElevated()) {
        uid_t uid;
        return Users::consoleUser(uid, name);
    }
    return Users::nameOf(getuid(), name);
}

}  // namespace platform
