// jrx_test_prefs_store: saves proxy credentials in the preference store
// through the store's own interface, encrypted as the store keeps them, so
// that a later run of jrx finds them.
//
//   jrx_test_prefs_store --settings=<bundle's platform.ini> [--db=<path>]
//                        [--key=key1|key2|default] --user=<name> --password=<password>
//
// The settings file is the one of the jrx bundle whose run is to read the
// credentials: it names the console user's home (where the store lies) and
// the store's constants. The password is read from standard input when given
// as "-". Exit status 0 when both values were saved, 1 otherwise (the reason
// on standard error, never a value).
#include "platform/Settings.h"
#include "prefs/Crypt.h"
#include "prefs/CryptEngine.h"
#include "prefs/KeyDerivation.h"
#include "prefs/OPMInterface.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

int fail(const std::string& why) {
    std::fprintf(stderr, "jrx_test_prefs_store: %s\n", why.c_str());
    return 1;
}

bool option(const std::string& arg, const char* name, std::string& value) {
    const std::string prefix = std::string("--") + name + "=";
    if (arg.compare(0, prefix.size(), prefix) != 0) return false;
    value = arg.substr(prefix.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string settings, db, key = "key1", user, password;
    bool haveUser = false, havePassword = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (option(arg, "settings", settings) || option(arg, "db", db) || option(arg, "key", key)) continue;
        if (option(arg, "user", user)) {
            haveUser = true;
            continue;
        }
        if (option(arg, "password", password)) {
            havePassword = true;
            continue;
        }
        return fail("unknown argument " + arg);
    }
    if (settings.empty() || !haveUser || !havePassword) return fail("--settings, --user and --password are needed");
    if (password == "-" && !std::getline(std::cin, password)) return fail("no password on standard input");
    if (platform::Settings::useFile(settings, geteuid() == 0) != platform::Settings::kOk)
        return fail("the settings file cannot be used: " + settings);

    OPMLibStruct* ref = opm_createLibRef(db.empty() ? nullptr : db.c_str());
    if (!ref) return fail("the store cannot be opened");
    CryptEngine engine(0, "");
    std::string bytes;
    const bool made = key == "key1"      ? generateKey1(engine, bytes)
                      : key == "key2"    ? generateKey2(engine, bytes)
                      : key == "default" ? generateDefaultKey(engine, bytes)
                                         : false;
    int status = made ? 0 : fail("key " + key + " cannot be made");
    const std::pair<const char*, const std::string*> values[] = {{kOpmProxyUserNameKey, &user},
                                                                 {kOpmProxyPasswordKey, &password}};
    for (const auto& v : values) {
        if (status != 0) break;
        VazarOzaded::Crypt<CryptoPP::Rijndael> crypt;
        crypt.setKey(bytes);
        crypt.setPlainString(*v.second);
        const std::string stored = crypt.Encrypt();
        if (crypt.isFailed()) {
            status = fail(std::string("cannot encrypt ") + v.first);
        } else if (opd_setValueWithFields(ref, kOpmProxyDomain, kOpmProxySubDomain, v.first, stored) != kOpdSuccess) {
            status = fail(std::string("cannot save ") + v.first);
        }
    }
    if (opm_freeLibRef(&ref) != 0) status = fail("the store cannot be closed");
    if (status == 0) std::printf("saved\n");
    return status;
}
