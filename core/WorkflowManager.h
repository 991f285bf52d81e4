// The install workflow's state machine: one operation (executeState) performs
// the work of the current workflow state of the session record and writes the
// next state; a stepping loop calls it repeatedly, either the workflow thread
// every 17 ms (window runs) or the caller's thread every 10 ms (runSilent).
// Failures go through reportError, progress through updateProgress.
//
// Threads: the manager owns up to three threads (workflow, IPC, install), joined
// by stopThreads in the order install, IPC, workflow. executeState runs on
// exactly one thread at a time. Other threads (the window's event handlers, the
// install thread, the IPC reader) hand over to the stepper only through the
// atomic integer fields of the session record (state, pending user action,
// decision, result code), which the loop observes on its next pass.
//
// The operations of later work (downloads, install library, launch) are
// declared here and defined in their own source files; their work is reached
// through virtual operations, so tests can drive the machine with fakes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdm/IPdmIntercept.h"
#include "util/Clock.h"

namespace quil {
class Logger;
}
namespace tarvo {
namespace PackageDownloadManager {
struct PDMStatus;
}
}  // namespace tarvo

class JRXSessionProxy;
class ViewMediator;
class SystemCheck;
class XMLParser;
class PRVVersionComparator;
class BinarySemaphoreLock;
class SemaphoreLock;
class PackageDownload;
struct DxlProgressRecord;

class WorkflowManager : public tarvo::PackageDownloadManager::IPdmIntercept {
public:
    // Slots of the three threads the manager owns.
    enum ThreadSlot { WORKFLOW_THREAD = 0, IPC_THREAD = 1, INSTALL_THREAD = 2, THREAD_SLOTS = 3 };

    // Inter-process lock ids shared with other installers (key file "/tmp").
    static const unsigned kBootstrapperLockId = 0x232AEA8;
    static const unsigned kJrxLockId = 0x4394AC9D;
    static const unsigned kDeploymentBinaryProbeId1 = 0x7D026448;
    static const unsigned kDeploymentBinaryProbeId2 = 1724655217;
    static const unsigned kDeploymentCountingProbeId = 0x856E61;
    static const int kDeploymentCountingProbeMax = 255;
    // The ids a run uses; a test may move them off the shared ones.
    struct LockIds {
        unsigned bootstrapper = kBootstrapperLockId;
        unsigned jrx = kJrxLockId;
        unsigned deploymentBinary1 = kDeploymentBinaryProbeId1;
        unsigned deploymentBinary2 = kDeploymentBinaryProbeId2;
        unsigned deploymentCounting = kDeploymentCountingProbeId;
        // The key file of every lock and probe.
        std::string keyFile = "/tmp";
    };

    // Pacing of the stepping loops, in microseconds.
    static const unsigned kWindowPassMicros = 17000;
    static const unsigned kSilentPassMicros = 10000;

    // Members constructed empty, pointers and flags zero.
    WorkflowManager();
    // Stops the threads, deletes both loggers and any lock still held.
    ~WorkflowManager() override;

    WorkflowManager(const WorkflowManager&) = delete;
    WorkflowManager& operator=(const WorkflowManager&) = delete;

    // ---- Object, threads and stepping loops ----

    // Stores the session record and the view mediator class-wide, clears
    // dxlPath, creates the loggers and marks the object initialised. False,
    // leaving it uninitialised, when either pointer is null.
    bool init(JRXSessionProxy* session, ViewMediator* viewMediator);
    // The session record stored by init; null before.
    static JRXSessionProxy* getSessionProxy();
    // The view mediator stored by init; null before.
    static ViewMediator* getViewMediator();

    // Window runs: sets running and starts the workflow thread. False (with a
    // log line) when not initialised or when the thread cannot be created.
    bool startWorkflowThread();
    // Silent runs: steps the workflow on the caller's thread until it stops.
    // In run mode 3 with the sldPipeName option the desktop-application
    // channel is set up first; false, without running the workflow, when that
    // fails. True once the run has ended.
    bool runSilent();
    // Starts the IPC thread (the desktop-application reader loop).
    bool startIpcThread();
    // Starts the install thread (InstallThreadProc).
    virtual bool startInstallThread();
    // Clears running and joins the install, IPC and workflow threads in that
    // order; always true.
    bool stopThreads();

    // The clock every pause and pass goes through: the real one unless a
    // test sets another. Call before any thread starts.
    void setClock(Clock& clock_) { clock = &clock_; }

    // Whether the stepping loops keep going.
    bool isRunning() const { return running.load(); }

    // ---- State machine ----

    // One step on the session's current workflowState; states outside 1..18
    // do nothing. Called only by the stepping loops, never concurrently.
    void executeState();
    // Central error report: waits for the user (window), for the desktop
    // application (silent run mode 3) or ends the run (other silent runs).
    // A code of 0 counts as kJrxErrorWithoutCode. For 206 retry is false.
    void reportError(int code, bool recoverable, bool retry);
    // Progress report to the window's bar or, in run mode 3, to the desktop
    // application. Safe from the install thread.
    static void updateProgress(float percent, bool isComplete, bool isCancelEnabled);
    // Progress screen with "Initializing Installer" and Quit enabled.
    void showProgressTitle();
    // 0 when the SLDC requirement is met, 1 when its information is missing,
    // 21 when it is not met.
    int checkSystemRequirements();
    // Product information and saved proxy credentials; false on failure.
    bool bootstrap();
    // Take the bootstrapper's binary lock / the JRX counting lock without
    // waiting; false when another process holds it.
    virtual bool acquireBootstrapperLock();
    virtual bool acquireJrxLock();
    // Probes the other installers' locks (all three, before any decision):
    // 81 when a binary probe is held, 82 when the counting one is, else 0.
    virtual int probeDeploymentLocks();

    // ---- User actions (window runs) ----

    // Takes the pending user action; true when a step may run this pass.
    // Once the window's display is gone, every pass ends the run instead
    // (see endRunForLostDisplay).
    bool handleUserAction();
    // Window runs, while a download's step holds the stepping thread: takes
    // a close request (asking for confirmation as between steps) or a quit
    // answer that the window posted meanwhile, and notices a lost display.
    // True when the run is to end: the caller cancels the download; the
    // session then holds the terminate state and the quit code 215 (the
    // user stopped a download that was running, whatever error an earlier
    // attempt left behind). True also, changing nothing, when the stepping
    // loop is being stopped.
    bool quitRequestedDuringDownload();
    // Whether the stepping loop is being stopped (stopThreads).
    bool isStopping() const { return stopWakeup.isWoken(); }
    // Whether a download that just failed was ended by a stop of the
    // stepping loop or, in a window run, by the user's quit
    // (quitRequestedDuringDownload): not a failure to report.
    bool downloadEndedByQuit() const;
    // The Retry button: in state 14 continue the install, else the failed
    // state runs again.
    void handleRetryOrLink();
    // Shows the message of the session's exitCode on the warning or fatal
    // screen (or the progress title / proxy sheet for 206 / 212).
    void showErrorMessage(bool recoverable, bool enableRetry);
    // Name of a result code for telemetry: the install-library status name
    // when the reporter's table has one, else the decimal code.
    static std::string getErrorName(int code);

    // ---- Package download callback ----

    // Kind 0 (progress): writes the percent to standard output; kind 1
    // (status): remembers the record in lastPdmStatus. Always 0. Called on
    // the download's manager thread.
    int notify(const int* kind, void* payload, int size) override;

    // ---- Options and run mode (defined with the option handling) ----

    // Copies the parsed options into the session, decides runMode and sets
    // the first workflowState (5 silent, 1 window).
    void applyCommandLineOptions();

    // ---- Application XML ----

    // Downloads the applications XML into the work folder. True: the
    // session's applicationXmlPath names it and workflowState is 8. False:
    // the error has been reported.
    virtual bool downloadApplicationXml();
    // Reads the applications XML at path into applicationXml and
    // sldApplicationXml; false when it cannot be read for this run mode.
    virtual bool parseApplicationsXml(const std::string& path);
    // Reads the installed and offered desktop-application versions; true
    // when the installed package records could be read.
    virtual bool readSldVersions();

    // ---- Install library ----

    // Puts the install library to use in place. True: dxlPath names it and
    // workflowState is 11. False: errorCode holds the download's workflow
    // error code when a download failed (left untouched otherwise).
    virtual bool compareAndDownloadDXL(int& errorCode);
    // Loads the install library for this run mode; false when it cannot be
    // loaded.
    virtual bool loadDxl();
    // Reads the code-signer chain of the file at path into chain; false when
    // it has none that can be read. The file stays open (see
    // getVerifiedDxlFd) so that what is loaded is what was checked.
    virtual bool getSignerChain(const std::string& path, std::string& chain);
    // The descriptor of the install library whose signer was checked last,
    // or -1; owned by the manager. Load through it, not through dxlPath.
    int getVerifiedDxlFd() const { return verifiedDxlFd; }
    // Whether a signer chain names the maker.
    virtual bool isMakerSigned(const std::string& chain);

    // ---- Install thread and progress callback ----

    // Thread procedure of the install thread: runs the whole installation and
    // moves workflowState on to 12, 15 or 17. Returns the library's status.
    static int InstallThreadProc(WorkflowManager* manager);
    // The install library's progress callback (its answers: 0 continue,
    // 2 wait, 3 continue after declined quit, 4 quit, 5 retry or continue,
    // -1 no record).
    static int installProgressCallback(DxlProgressRecord* record);
    // Sends the download-retry event for a failure the callback left pending;
    // false when none is pending.
    static bool reportPendingErrorToEts();

    // ---- Launch, termination, bundle and preferences ----

    // Sets the session's launchKind; true.
    virtual bool checkCustomizedMode();
    // Launches the desktop application or the manager host; true when it was
    // started.
    virtual bool launchApplication();
    // Fills the session's installedPackagesXml; false when the query failed.
    virtual bool getInstalledPrvVersion();
    // Releases both inter-process locks (and touches the credential store
    // when asked), sets the desktop-application channel's stop flag; true.
    bool releaseLocks();
    // Opens and closes the preference store once; true.
    virtual bool touchCredentialStore();
    // The bundle's system-check / product-information XML path; false when
    // the bundle lacks it.
    virtual bool getSystemCheckXmlPath(std::string& path);
    virtual bool getProductInfoXmlPath(std::string& path);
    // Reads the session's productInfoXmlPath into its product information.
    virtual bool initProductInfo();
    // Loads saved proxy credentials into the session; true.
    virtual bool loadProxyCredentials();
    // The package-service URL with the query parameters appended in key
    // order (a key may occur more than once).
    virtual void resolvePackageServiceUrl(std::string& url, const std::multimap<std::string, std::string>& params);
    // Writes the input XML for the desktop application; path receives its
    // location (the session's slmInputXmlPath when set). False on failure.
    bool createSLMInputXmlFromProductXml(std::string& path);
    // Loads the desktop application's launch agent for the console user.
    virtual void loadLaunchAgent();
    // Whether the desktop application of the SLDC generation runs here.
    virtual bool isSldcSupported();
    // Whether a file or folder exists at path.
    virtual bool pathExists(const std::string& path);
    // Whether the volume holding path is case-sensitive; false when it cannot
    // be told (caseSensitive then untouched).
    virtual bool isCaseSensitiveVolume(const std::string& path, bool& caseSensitive);
    // The console user's home folder; false when it cannot be had.
    virtual bool getConsoleUserHomeFolder(std::string& home);
    // Posts the launcher process's wake-up semaphore (run mode 3).
    virtual void signalLauncherProcess();

    // ---- Seams of the download, load and launch steps ----

    // A new package download (the package download manager's handle in a
    // run; tests give a fake). Never null.
    virtual std::unique_ptr<PackageDownload> createPackageDownload();
    // The special folder of id (FileUtils::getSpecialFolderPath); false when
    // it cannot be had.
    virtual bool getSpecialFolder(int id, std::string& path);
    // Whether a debugger traces this process.
    virtual bool isBeingTraced();
    // The installed-package document of the install library in folder (its
    // "core" subfolder with coreSubfolder); false when the library or the
    // query fails.
    virtual bool getInstalledPackagesXml(const std::string& folder, bool coreSubfolder, std::string& xml);

    // ---- Accessors for the steps of later work ----

    std::shared_ptr<XMLParser>& getApplicationXml() { return applicationXml; }
    std::string& getSldApplicationXml() { return sldApplicationXml; }
    std::string& getDxlPath() { return dxlPath; }
    SystemCheck* getSystemCheck() { return systemCheck.get(); }
    quil::Logger* getLogger() { return logger; }
    quil::Logger* getPdmLogger() { return pdmLogger; }
    PRVVersionComparator* getComparator() { return comparator; }
    // Whether the desktop application can still answer a pending decision:
    // the IPC thread is reading its messages.
    bool isPeerListening() const { return ipcReaderActive.load(); }

protected:
    // Told of every step, with the state it works on.
    virtual void onStep(int state) { (void)state; }
    // Bodies of the three threads; tests replace them.
    virtual void workflowThreadBody();
    virtual void ipcThreadBody();
    virtual void installThreadBody();
    // Joins the thread of a slot when it holds one; false when the join failed.
    virtual bool joinThreadSlot(int slot);
    // Pause between passes and inside steps; goes through the clock so tests
    // run fast. Returns early when the stepping loop is stopped.
    virtual void pause(unsigned micros);

    // The state steps.
    void stepInitScreen();
    void stepSystemCheck();
    void stepBootstrap();
    void stepBootstrapperLock();
    void stepJrxLock();
    void stepDeploymentLockCheck();
    void stepDownloadApplicationXml();
    void stepReadApplicationXml();
    void stepDownloadDxl();
    void stepValidateDxl();
    void stepLoadDxl();
    void stepInstall();
    void stepLaunchHelper();
    void stepLaunchPrvOrSld();
    void stepTerminate();
    void stepWaitForUser();

    // Members, in the order the object carries them.
    std::unique_ptr<SystemCheck> systemCheck;
    // Installed-package records; set by the installed-packages query once the
    // bridge provides it (not owned here).
    PRVVersionComparator* comparator = nullptr;
    BinarySemaphoreLock* bootstrapperLock = nullptr;
    SemaphoreLock* jrxLock = nullptr;
    int threadNumbers[THREAD_SLOTS] = {0, 0, 0};
    pthread_t threads[THREAD_SLOTS] = {};
    bool threadActive[THREAD_SLOTS] = {false, false, false};
    bool initialised = false;
    // Made by the reading of the applications XML.
    std::shared_ptr<XMLParser> applicationXml;
    tarvo::PackageDownloadManager::PDMStatus* lastPdmStatus = nullptr;
    std::string sldApplicationXml;
    std::string dxlPath;
    std::atomic<bool> running{false};
    int verifiedDxlFd = -1;
    quil::Logger* logger = nullptr;
    quil::Logger* pdmLogger = nullptr;

    Clock* clock = &Clock::real();
    // Woken by stopThreads so a pause in progress ends at once.
    ClockWakeup stopWakeup;

    // Bookkeeping of this implementation.
    // Counts reportError calls, so a step can tell whether a failure of its
    // operation was reported.
    std::atomic<unsigned> reportCount{0};
    // Set while the IPC thread reads the desktop application's messages.
    std::atomic<bool> ipcReaderActive{false};
    // Set when the install thread's procedure has returned.
    std::atomic<bool> installThreadDone{false};
    // A failed lock attempt is logged once per streak of failures, not on
    // every pass while the step retries itself.
    bool bootstrapperLockFailureLogged = false;
    bool jrxLockFailureLogged = false;
    // The state and code of the last failure logged by a step that retries
    // itself, so a failure repeated on every pass is logged once.
    int repeatedFailureState = 0;
    int repeatedFailureCode = 0;
    // Set once the lost display has been logged (stepping thread only).
    bool displayLossLogged = false;
    LockIds lockIds;

    // The session's localised text of a "$$$/JRX/<key>=<default>" literal.
    static std::string localized(const char* literal);
    // Whether a failure of the step of state differs from the one logged
    // last (remembers it).
    bool isNewFailure(int state);
    // The window's display is gone: logs it once, has a running install
    // quit and, outside the install, ends the run with 215 unless an error
    // already set its result or the install has completed. True (the
    // terminate step may run).
    bool endRunForLostDisplay();
    // Logs through the class logger with the class tag; nothing before init.
    void logAt(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    bool startThread(int slot);
    // Deletes the lock objects still held (their destructors let go).
    void deleteLocks();
    static void* threadEntry(void* arg);
    struct ThreadStart;

    static std::atomic<JRXSessionProxy*> sessionProxy;
    static std::atomic<ViewMediator*> mediator;
    JRXSessionProxy* initSession = nullptr;
};

// ---- Operations of the entry point's roles ----

// Relaunches the program with administrator rights with args[1..count-1] and
// waits for it. The child's exit status (0-255), 24 when it could not be
// started or waited for, the rights service's status when rights were not
// given, 0 when the bundle lacks its product information.
int launchSelfElevated(int count, const char* const* args);
// Fills out with every argument (program path first) and the arguments the
// parent adds for its elevated child; sets run mode 3 on "--mode=update".
// Always true.
bool buildUpdateModeArguments(int argc, const char* const* argv, std::vector<std::string>& out);
// Launches the desktop application (or the manager host) with the options of
// argv passed on; 1 when launched, 0 when not.
int launchSLDCInSLMMode(int argc, const char* const* argv);
// The launcher role: waits for the updating process's signal, then launches
// the desktop application. Always true.
bool launchSLDWithJRXAsSLDLauncher(int argc, const char* const* argv);
// The bundle's product-information path; false, path untouched, when absent.
bool getProductInfoXmlPath(std::string& path);
