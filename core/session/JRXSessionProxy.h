// JRXSessionProxy: the one record of run-wide state of a bootstrapper
// process: the options of the command line, the paths of the run's files,
// the workflow's current state and the integers through which the window,
// the install thread, the desktop application's channel and the workflow
// stepper hand decisions to each other, the run mode and flags, the result
// code, and the objects that belong to the run (product information, option
// map, localisation helper, pipe channel to the helper).
//
// Thread safety: integers, flags and progress values handed between threads
// are atomic; the proxy credentials are guarded texts that are copied out.
// Writers store the credentials (and the quit flag) before the integer that
// announces them. The other texts are written by one thread before the
// threads that read them start. init(), parseCommandLine() and the
// destructor run on the main thread.
#ifndef JRX_CORE_SESSION_JRXSESSIONPROXY_H
#define JRX_CORE_SESSION_JRXSESSIONPROXY_H

#include <atomic>
#include <string>

#include "core/session/GuardedString.h"
#include "core/session/SessionCodes.h"
#include "core/support/ProductInfo.h"
#include "ui/dictionary/JRXUtils.h"
#include "util/CommandLineParser.h"

class AppController;
class CommBridgeImpl;
class DXLHelperInterface;

// Handles of the window.
struct JRXViewHandles {
    std::string text;
    std::atomic<int> viewMode{0};
    // Set by the window controller when its window has loaded; null before
    // that and in silent runs.
    std::atomic<AppController*> appController{nullptr};
};

class JRXSessionProxy {
public:
    JRXSessionProxy();
    ~JRXSessionProxy();
    JRXSessionProxy(const JRXSessionProxy&) = delete;
    JRXSessionProxy& operator=(const JRXSessionProxy&) = delete;

    // Called once, by the facade's initialisation: records the start time,
    // creates the run's work folder (mode 0700) and the helper's pipe-channel
    // object, and loads the localisation dictionary. False when the work
    // folder cannot be created or no dictionary can be loaded; what was made
    // is removed by the destructor.
    bool init();

    // Puts the options of the command line into `commandLine`.
    void parseCommandLine(int argc, char** argv);

    // Where the run's own download of the application XML goes: the work
    // folder + "/applications.xml"; empty before init().
    std::string downloadedApplicationXmlPath() const;

    // True when `path` may be removed as the run's application XML: only the
    // file the run itself downloaded into its work folder. A file named by a
    // caller (command line) or a peer (the desktop application) is read,
    // never removed.
    bool isRemovableApplicationXml(const std::string& path) const;

    // Opens the application XML at `path` for reading, once (see
    // OwnedFile::openForReading), when it may be read: the run's own
    // download; in ESD mode the media's file, of root or the console user;
    // any other file (named by a caller or a peer) only when it belongs to
    // the console user, or, without administrator rights, to this process's
    // user. Returns the descriptor (the caller closes it) or -1 with the
    // reason in *why.
    int openApplicationXml(const std::string& path, std::string* why) const;

    GuardedString proxyUserName;
    GuardedString proxyPassword;
    std::atomic<bool> rememberCredentials{false};
    std::string tempWorkFolder;
    std::string systemCheckXmlPath;
    std::string applicationXmlPath;
    std::string productInfoXmlPath;
    std::atomic<int> workflowState{0};
    std::atomic<int> pendingUserAction{UserAction::None};
    std::atomic<int> launchKind{0};
    std::atomic<int> userDecision{UserDecision::None};
    JRXViewHandles viewHandles;
    JRXUtils utils;
    ProductInfo productInfo;
    CommandLineParser commandLine;
    std::string prvHelperPath;
    std::string helperBridgeName;
    std::string prvHelperPipeName;
    std::string installedPackagesXml;
    std::string slmInputXmlPath;
    std::string workflowId;
    std::string jrxInstallerWorkflowID;
    std::atomic<bool> autoUpdate{false};
    std::atomic<bool> repair{false};
    std::string userGuid;
    std::atomic<int> runMode{JRXRunMode::LEGACY};
    std::atomic<bool> silent{false};
    std::atomic<bool> ignoreJrxLock{false};
    std::atomic<bool> shouldLaunchSld{true};
    std::atomic<bool> quitConfirmed{false};
    // Set once the window's display has gone: nobody can answer the window
    // any more, and the run ends as if the user had quit.
    std::atomic<bool> displayLost{false};
    // The install-library holder (a process-wide object, not owned).
    std::atomic<DXLHelperInterface*> dxlHelper{nullptr};
    std::atomic<int> exitCode{0};
    std::atomic<bool> lastErrorRecoverable{true};
    // The pipe channel to the helper process, owned.
    CommBridgeImpl* commBridge;
    std::atomic<bool> helperConnected{false};
    std::atomic<float> progressPercent{0.0f};
    std::atomic<float> lastSentPercent{0.0f};
    std::atomic<long long> startTime;
    std::atomic<bool> proxyDialogShown{false};
    std::atomic<const char*> closeReason{nullptr};
};

#endif
