// Process-wide holder of the logger through which all code of the package
// download manager logs; nothing is logged while it holds no logger. Created on
// first use (safe against concurrent first use) and kept until process exit.
// set() is called before a handle is created; get() is read without a lock
// while handles run.
#pragma once

#include <string>

namespace quil {
class Logger;
}

namespace tarvo {
namespace PackageDownloadManager {

class PDMLogger {
public:
    static PDMLogger* instance() {
        static PDMLogger holder;
        return &holder;
    }

    // Stores the logger (not owned; none = no logging) and the component name.
    void set(quil::Logger* logger_, const std::string& name_) {
        logger = logger_;
        name = name_;
    }
    quil::Logger* get() const { return logger; }
    const std::string& getName() const { return name; }

private:
    PDMLogger() = default;
    quil::Logger* logger = nullptr;
    std::string name;
};

}  // namespace PackageDownloadManager
}  // namespace tarvo
