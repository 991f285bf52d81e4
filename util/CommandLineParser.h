// CommandLineParser: the process arguments as a map of options. Every
// option has the form "--key=value"; the first value of a key is kept, and
// anything else is skipped with a log line (library log rule, component
// "CommandLineParser").
//
// Thread safety: filled once on the main thread, read afterwards; no lock.
#ifndef JRX_UTIL_COMMANDLINEPARSER_H
#define JRX_UTIL_COMMANDLINEPARSER_H

#include <map>
#include <string>

namespace quil {
class Logger;
}

class CommandLineParser {
public:
    CommandLineParser();
    virtual ~CommandLineParser();
    CommandLineParser(const CommandLineParser&) = delete;
    CommandLineParser& operator=(const CommandLineParser&) = delete;

    // Adds the options of argv[1] .. argv[argc-1] (argv[0], the program, is
    // never parsed; entries beginning "-psn" are skipped silently). May be
    // called again; keys already present keep their value. False only when
    // argc is below 1.
    bool parse(int argc, char** argv);

    bool hasKey(const std::string& key) const;
    // True and value = the stored value when present; false, value
    // untouched, otherwise.
    bool getValue(const std::string& key, std::string& value) const;
    // All options in ascending byte order of their keys.
    const std::map<std::string, std::string>& getArguments() const { return arguments_; }

private:
    std::map<std::string, std::string> arguments_;
    quil::Logger* logger_;
};

#endif
