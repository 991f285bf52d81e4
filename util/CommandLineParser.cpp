/*
 * Turns argv into the key/value map behind CommandLineParser. parse walks the arguments in order,
 * logs each one through the library log under its component name, and stores only well-formed
 * "--key=value" entries whose key is not yet present; hasKey and getValue then only read that map.
 */
#include "util/CommandLineParser.h"

#include "util/LibraryLog.h"
#include "util/Logger.h"

#include <cstring>

namespace {
const char* const kComponent = "CommandLineParser";
}

CommandLineParser::CommandLineParser() : logger_(nullptr) {}

CommandLineParser::~CommandLineParser() = default;

bool CommandLineParser::parse(int argc, char** argv) {
    utilLibraryLog(logger_, quil::LEVEL_INFO, kComponent,
                   "Parsing the command line provided. Number of command line arguments is %d", argc);
    // A null argv fails like argc 0, with the same error line.
    if (argc < 1 || !argv) {
        utilLibraryLog(logger_, quil::LEVEL_ERROR, kComponent,
                       "Argument count is zero. There should be at least one i.e. name of "
                       "application.");
        return false;
    }
    utilLibraryLog(logger_, quil::LEVEL_DEBUG, kComponent,
                   "First command line argument is %s, Assuming the first argument to be "
                   "executable address ignoring it.",
                   argv[0] ? argv[0] : "");
    for (int i = 1; i < argc; ++i) {
        // Null entries inside argc are skipped without any log line.
        if (!argv[i]) continue;
        const std::string argument = argv[i];
        utilLibraryLog(logger_, quil::LEVEL_DEBUG, kComponent, "Argument specified is %s", argument.c_str());
        // A prefix match, tested before the '=' check: both "-psn_0_12345" and "-psn=x" are
        // dropped with no error.
        if (argument.compare(0, 4, "-psn") == 0) continue;
        // Only the first '=' splits, so "--url=a=b" gives key "url" and value "a=b".
        size_t eq = argument.find('=');
        if (eq == std::string::npos) {
            utilLibraryLog(logger_, quil::LEVEL_ERROR, kComponent, "The argument does not contain any \"=\"");
            continue;
        }
        std::string keyPart = argument.substr(0, eq);
        std::string value = argument.substr(eq + 1);
        // The dashes are checked on the part before '=', so "-mode=update" and "mode=update" both
        // fail here.
        if (keyPart.compare(0, 2, "--") != 0) {
            utilLibraryLog(logger_, quil::LEVEL_ERROR, kComponent,
                           "The \"--\" is not there for the argument. Every argument should have "
                           "\"--\"");
            continue;
        }
        std::string key = keyPart.substr(2);
        // "--=x" has an empty key and "--empty=" an empty value; spaces count as content and are
        // kept as given.
        if (key.empty() || value.empty()) {
            utilLibraryLog(logger_, quil::LEVEL_ERROR, kComponent, "The argument key or value is empty for %s",
                           argument.c_str());
            continue;
        }
        // The first value wins: later duplicates, even from a later parse call, are logged and
        // dropped.
        if (arguments_.count(key)) {
            utilLibraryLog(logger_, quil::LEVEL_ERROR, kComponent, "The argument %s already sepecified", key.c_str());
            continue;
        }
        arguments_[key] = value;
    }
    // True even when every argument was skipped; only a missing program name fails.
    return true;
}

bool CommandLineParser::hasKey(const std::string& key) const {
    return arguments_.count(key) != 0;
}

bool CommandLineParser::getValue(const std::string& key, std::string& value) const {
    auto it = arguments_.find(key);
    if (it == arguments_.end()) return false;
    value = it->second;
    return true;
}
