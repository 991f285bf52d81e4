// Test support: runs a shell command a test builds itself and collects what
// it prints. Header only and free of the project's libraries; any thread may
// call it. Include from test code only.
#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

// What the shell command `command` writes on its standard output (the
// command's own redirections apply); "" when it cannot be started.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

}  // namespace testsupport
