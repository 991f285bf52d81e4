// Test support: signs files with the certificates of the test CA made at
// build time (testing/ca) through the project's signing tool
// (testing/codesign). Header only and free of the project's libraries; any
// thread may call it. The test must depend on jrx_test_ca and jrx_codesign.
#pragma once

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class TestSigner {
public:
    // The folder of the test CA's files, with a trailing "/".
    static std::string caFolder() { return std::string(JRX_BINARY_DIR) + "/testing/ca/"; }

    // The signing tool.
    static std::string tool() { return std::string(JRX_BINARY_DIR) + "/testing/codesign/jrx_codesign"; }

    // Runs the program `args[0]` with `args` and waits for it; its exit
    // status, or -1 when it could not start or did not exit.
    static int run(const std::vector<std::string>& args) {
        if (args.empty()) return -1;
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Signs the file at `path` in place as `signer` (a certificate of the CA
    // folder, e.g. "signer-maker"), adding the certificates of the CA folder's
    // file `extraCerts` when given; the tool's exit status (0: signed).
    static int sign(const std::string& path, const std::string& signer, const std::string& extraCerts = "") {
        const std::string ca = caFolder();
        std::vector<std::string> args = {tool(), "sign", "--cert", ca + signer + ".pem", "--key", ca + signer + ".key"};
        if (!extraCerts.empty()) {
            args.push_back("--certs");
            args.push_back(ca + extraCerts);
        }
        args.push_back(path);
        return run(args);
    }
};

}  // namespace testsupport
