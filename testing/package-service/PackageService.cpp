/*
 * Starts the fixture server without a proxy, then runs the package-service script so that it
 * renders the named package into the server's root with the server's TLS base URL. A non-empty
 * scenario is first written to a file in that root and passed to the script, then removed once the
 * script ends.
 */
#include "testing/package-service/PackageService.h"

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <vector>

extern char** environ;

namespace jrxtest {

namespace {

const char kApplicationsPath[] = "/tarvo-ffc-external/core/v1/applications";

// Spawns args[0] as a path with no PATH search, and returns true only when the child exits
// normally with status 0. A spawn failure or a signal gives false.
bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Retries when a signal interrupts the wait, so the child is still reaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string PackageService::packageFolder(const std::string& package) {
    return std::string(JRX_PACKAGES_DIR) + "/" + package;
}

bool PackageService::start(const std::string& package, const std::string& scenario) {
    FixtureServer::Options options;
    options.proxy = false;
    if (!server_.start(options)) return false;
    std::vector<std::string> args = {JRX_PYTHON3,
                                     JRX_PACKAGE_SERVICE_SCRIPT,
                                     "render",
                                     "--package",
                                     packageFolder(package),
                                     "--root",
                                     server_.root(),
                                     "--base",
                                     server_.tlsUrl("")};
    const std::string scenarioFile = server_.root() + "/.scenario";
    if (!scenario.empty()) {
        std::ofstream out(scenarioFile);
        out << scenario;
        // A failed open or write returns false before the script is run.
        if (!out) return false;
        args.insert(args.end(), {"--scenario", scenarioFile});
    }
    const bool ok = run(args);
    // The file is removed whether or not the script succeeded.
    if (!scenario.empty()) unlink(scenarioFile.c_str());
    return ok;
}

std::string PackageService::applicationsUrl() const {
    return server_.tlsUrl(kApplicationsPath);
}

}  // namespace jrxtest
