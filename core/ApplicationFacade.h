// ApplicationFacade: the process-wide object that holds everything one
// bootstrapper process works with: the main log target ("SLD.log"), the
// session record, the workflow state machine and the view mediator, plus the
// facade's own logger. Its initialisation refuses to run from the folders of
// the products that the bootstrapper installs.
//
// Calling order: getInstance(), init() (not in the launcher role), the
// role's work, then destroyInstance() once.
//
// Thread safety: getInstance() has no lock; its first call happens on the
// main thread before any other thread exists. destroyInstance() joins the
// state machine's threads before the facade is freed. The installed
// version is guarded (the workflow thread may record it).
#ifndef JRX_CORE_APPLICATIONFACADE_H
#define JRX_CORE_APPLICATIONFACADE_H

#include <mutex>
#include <string>

#include "core/WorkflowManager.h"
#include "core/session/JRXSessionProxy.h"
#include "ui/ViewMediator.h"
#include "util/LogTargetDefault.h"

class Clock;
namespace quil {
class Logger;
}

class ApplicationFacade {
public:
    // The bootstrapper's own product version.
    static const char* const kVersion;  // "4.2.0.211"

    // The singleton, constructed on first use (log file opened, banner
    // written).
    static ApplicationFacade* getInstance();
    // Stops the state machine's threads, then destroys and frees the
    // singleton; nothing when there is none.
    static void destroyInstance();
    // The clock of the facade's pauses (the real one unless a test sets
    // another before getInstance()).
    static void setClock(Clock* clock);
    static Clock& getClock();

    JRXSessionProxy* getSessionProxy() { return &session; }
    ViewMediator* getViewMediator() { return &viewMediator; }
    WorkflowManager* getWorkflowManager() { return &workflowManager; }

    // Location check, session and state-machine initialisation. False, with
    // one error line, when the bundle lies in the desktop application's or the
    // application manager's folder, or when the session record or the state
    // machine cannot be initialised.
    bool init();
    // Why init() failed, in plain words for the person who started the
    // installer ("it cannot run from ..."); empty when it did not.
    std::string initFailure() const { return initFailure_; }
    // Sets the state machine running and starts the workflow thread (called
    // by the window once it has loaded).
    void startWorkflow();
    // True when this process should only prepare the product information
    // because a desktop application newer than this bootstrapper is installed
    // (run modes 0 and 1 only).
    bool shouldLaunchJRXAsSLDLauncher();

    // The installed desktop application's version, recorded when the
    // installed versions are read; empty until then.
    void setInstalledSldVersion(const std::string& version);
    std::string getInstalledSldVersion() const;

private:
    ApplicationFacade();
    ~ApplicationFacade();
    ApplicationFacade(const ApplicationFacade&) = delete;
    ApplicationFacade& operator=(const ApplicationFacade&) = delete;

    void prepareFolders();

    quil::LogTargetDefault logTarget;
    JRXSessionProxy session;
    WorkflowManager workflowManager;
    ViewMediator viewMediator;
    mutable std::mutex versionMutex;
    std::string installedSldVersion;
    std::string initFailure_;
    quil::Logger* logger;

    static ApplicationFacade* instance;
};

#endif
