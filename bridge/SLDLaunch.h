// SLDLaunch: the command lines with which the bootstrapper starts the desktop
// application (or, on systems where it does not run, the application
// manager's host with its applet) and relaunches itself with administrator
// rights, and the launch itself. A launch returns as soon as the program has
// started; nothing waits for the desktop application to end.
//
// The routines take what they need of the system through an Environment, so
// the argument lists can be checked without starting anything.
//
// Thread safety: no state of their own; call from one thread at a time per
// session record (the relaunch list writes its run mode).
#ifndef JRX_BRIDGE_SLDLAUNCH_H
#define JRX_BRIDGE_SLDLAUNCH_H

#include <string>
#include <vector>

class JRXSessionProxy;

namespace SLDLaunch {

// What the routines ask of the system.
class Environment {
public:
    virtual ~Environment() {}
    // Whether the desktop application runs on this system version.
    virtual bool isSldcSupported();
    // A special folder (FileUtils::getSpecialFolderPath); false when unknown.
    virtual bool getSpecialFolder(int id, std::string& path);
    // A new upper-case GUID.
    virtual std::string newGuid();
    // The workflow identifier of a kind (1 the bootstrapper's, 2 the
    // installer's).
    virtual std::string workflowId(int kind);
    // The bundle's product-information XML; false when the bundle has none.
    virtual bool getProductInfoXmlPath(std::string& path);
    // Starts the program at path with args, brought to the front, without
    // waiting for it; true when it started.
    virtual bool launch(const std::string& path, const std::vector<std::string>& args);

    // The real system.
    static Environment& real();
};

// The desktop application's and the manager host's executables; empty when
// their folder is unknown.
std::string sldExecutablePath(Environment& env);
std::string managerHostExecutablePath(Environment& env);

// The relaunch list: every argument (program path first), then
// "--shouldLaunchSLD=false", a new helper pipe name, both workflow
// identifiers and, for customised product information, the path where the
// elevated child writes the desktop application's input XML. An argument
// "--mode=update" sets the session's run mode to 3 (session may be null).
// Always true.
bool buildUpdateModeArguments(JRXSessionProxy* session, int argc, const char* const* argv,
                              std::vector<std::string>& out, Environment& env);

// The launch list for the desktop application (or the manager host) from
// argv: the fixed arguments, the helper pipe, the product's SAP code (from
// the session's product information; session may be null), the workflow
// identifier, the input XML and every option of argv passed on in key order.
// path receives the executable.
void buildLaunchArguments(JRXSessionProxy* session, int argc, const char* const* argv, Environment& env,
                          std::string& path, std::vector<std::string>& out);

// Launches with buildLaunchArguments's list; 1 when the program started, 0
// when not.
int launchSLDCInSLMMode(JRXSessionProxy* session, int argc, const char* const* argv, Environment& env);

// The bundle's "productInfo.xml" resource; false, path untouched, when it
// does not exist.
bool getProductInfoXmlPath(std::string& path);

}  // namespace SLDLaunch

#endif  // JRX_BRIDGE_SLDLAUNCH_H
