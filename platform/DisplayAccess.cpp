#include "platform/DisplayAccess.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/ProcessInfo.h"
#include "platform/RegularFile.h"

namespace platform {

const char DisplayAccess::kCookieName[] = "MIT-MAGIC-COOKIE-1";

namespace {

// Address families of authority entries (the X authority file format).
const unsigned kFamilyLocal = 256;
const unsigned kFamilyWild = 65535;

bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

bool digits(const std::string& text, size_t from, size_t to) {
    if (to <= from || to - from > 5) return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Reads the entries of an authority file: big-endian 16-bit lengths.
class EntryReader {
public:
    explicit EntryReader(const std::string& content) : data(content) {}
    bool atEnd() const { return at == data.size(); }
    bool number(unsigned& value) {
        if (data.size() - at < 2) return false;
        value = (static_cast<unsigned char>(data[at]) << 8) | static_cast<unsigned char>(data[at + 1]);
        at += 2;
        return true;
    }
    bool field(std::string& value) {
        unsigned length = 0;
        if (!number(length) || data.size() - at < length) return false;
        value.assign(data, at, length);
        at += length;
        return true;
    }

private:
    const std::string& data;
    size_t at = 0;
};

}  // namespace

bool DisplayAccess::current(std::string& display, std::string& authorityFile) {
    // Where the X library itself would look.
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    const char* file = std::getenv("XAUTHORITY");
    std::string path;
    if (file && *file) {
        path = file;
    } else {
        std::string home;
        if (ProcessInfo::homeFolder(home)) path = home + "/.Xauthority";
    }
    display = name;
    authorityFile = path;
    return true;
}

bool DisplayAccess::isLocalDisplay(const std::string& name, std::string* number) {
    if (name.size() < 2 || name[0] != ':') return false;
    const size_t dot = name.find('.');
    const size_t end = dot == std::string::npos ? name.size() : dot;
    if (!digits(name, 1, end)) return false;
    if (dot != std::string::npos && !digits(name, dot + 1, name.size())) return false;
    if (number) *number = name.substr(1, end - 1);
    return true;
}

bool DisplayAccess::findCookie(const std::string& content, const std::string& host, const std::string& number,
                               std::string& cookie) {
    EntryReader reader(content);
    while (!reader.atEnd()) {
        unsigned family = 0;
        std::string address, display, name, data;
        if (!reader.number(family) || !reader.field(address) || !reader.field(display) || !reader.field(name) ||
            !reader.field(data))
            return false;
        const bool forHost = family == kFamilyWild || (family == kFamilyLocal && address == host);
        const bool forDisplay = display.empty() || display == number;
        if (forHost && forDisplay && name == kCookieName && !data.empty()) {
            cookie = data;
            return true;
        }
    }
    return false;
}

bool DisplayAccess::readCookie(const std::string& display, const std::string& authorityFile, uid_t owner,
                               std::string& cookie, std::string* why) {
    std::string number;
    if (!isLocalDisplay(display, &number)) return fail(why, "\"" + display + "\" is not the name of a local display");
    if (authorityFile.empty() || authorityFile[0] != '/')
        return fail(why, "no authority file is named for display " + display);
    std::string content;
    std::string reason;
    if (!readOwnedRegularFile(AT_FDCWD, authorityFile, owner, kMaxAuthorityBytes, content, &reason))
        return fail(why, "the authority file " + authorityFile + " is refused: " + reason);
    char host[HOST_NAME_MAX + 1] = {0};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    if (!findCookie(content, host, number, cookie))
        return fail(why, "the authority file " + authorityFile + " holds no cookie for display " + display);
    return true;
}

}  // namespace platform
