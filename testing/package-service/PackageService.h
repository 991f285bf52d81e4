// PackageService: the local package service for tests. Serves one of the
// install-library packages built at build time (package_service.py build)
// over TLS with the test CA through the fixture server: the applications XML
// at applicationsUrl(), and the manifest, validation data and archive under
// "/dxl/" (ranges and ETags as the fixture server gives them).
//
// Threads: as FixtureServer (its commands are serialised).
#ifndef JRX_TESTING_PACKAGESERVICE_H
#define JRX_TESTING_PACKAGESERVICE_H

#include <string>

#include "testing/fixture-server/FixtureServer.h"

namespace jrxtest {

class PackageService {
public:
    PackageService() = default;
    PackageService(const PackageService&) = delete;
    PackageService& operator=(const PackageService&) = delete;

    // Starts the server and renders the package named `package` ("good",
    // "bad-digest", "other-maker", "tampered", "hidden-entry") into its root;
    // a non-empty `scenario` is packed beside the library as its scenario
    // file (see testing/dxl). False when the server cannot start or the
    // package is missing.
    bool start(const std::string& package = "good", const std::string& scenario = "");
    void stop() { server_.stop(); }

    // The package service's endpoint that the product information names.
    std::string applicationsUrl() const;
    FixtureServer& server() { return server_; }

    // The folder of a built package (TarvoDXL.zip, validation.xml, package.ini).
    static std::string packageFolder(const std::string& package);
    // The test CA certificate that the service's TLS certificate comes from.
    static std::string caFile() { return FixtureServer::caFile(); }

private:
    FixtureServer server_;
};

}  // namespace jrxtest

#endif  // JRX_TESTING_PACKAGESERVICE_H
