// EtsReporter: the bootstrapper's single point for telemetry. It knows the
// workflow's events: one sender per event code, each gated by what was sent
// before, a common builder that attaches the workflow's standard parameters
// in a fixed order, the install library's status names and the install
// result it hands back. It sends through the event-tracking client's flat
// interface (EventTrackingClient); a cancelled download's event is posted at
// once, every other event through the client's sender thread.
//
// Thread safety: getInstance() may be called from any thread, and every
// caller gets the same reporter; destroyInstance() only once no other thread
// uses it. Senders and setters may be called from the workflow, install and
// IPC threads at once: the gates and the install mode are decided under a
// lock, and the fields the workflow writes are guarded.
#ifndef JRX_TELEMETRY_ETSREPORTER_H
#define JRX_TELEMETRY_ETSREPORTER_H

#include "util/LazySingleton.h"
#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace quil {
class Logger;
}
class JRXSessionProxy;
class EventTrackingClient;

// What the download events report of the install library's notification.
struct EtsDownloadDetails {
    float downloadedPercent = 0.0f;
    float downloadRate = 0.0f;
    int upgradeButtonClickTime = 0;
    std::string downloadErrorDetail;
};

class EtsReporter {
public:
    // The process-wide reporter, created on first use.
    static EtsReporter* getInstance();
    // Deletes the reporter; nothing when there is none.
    static void destroyInstance();

    // The workflow identifier of `kind` (1 the bootstrapper's workflow, 2 the
    // installer's), read from or written to its file.
    static std::string getWorkflowId(quil::Logger* logger, int kind);

    void setSldcVersions(const std::string& onMachine, const std::string& downloading);
    // Hands the credentials to the event-tracking client (never logged).
    void setProxyCredentials(const std::string& user, const std::string& password);

    // Senders: each answers true whether or not anything was sent. A sender
    // whose gate is closed, or given no session, sends nothing.
    bool sendDownloadRetryEvent(JRXSessionProxy* session, const std::string& errorCode);
    bool sendDownloadStartEvent(JRXSessionProxy* session);
    bool sendDownloadEndEvent(JRXSessionProxy* session, const EtsDownloadDetails* record);
    bool sendDownloadFatalErrorEvent(JRXSessionProxy* session, const std::string& errorCode,
                                     const std::string& errorSubCode, bool cancelled, const EtsDownloadDetails* record);
    bool sendInstallStartEvent(JRXSessionProxy* session);
    bool sendInstallEndEvent(JRXSessionProxy* session);
    bool sendInstallFatalErrorEvent(JRXSessionProxy* session, const std::string& errorCode);
    bool sendAdminPrivilegesSuccessEvent(JRXSessionProxy* session);
    bool sendAdminPrivilegesFailureEvent(JRXSessionProxy* session);
    bool sendDXLDownloadErrorEvent(JRXSessionProxy* session, const std::string& errorCode);

    // The name of an install-library status or workflow error (empty when the
    // table has none), and of a download-engine result.
    std::string dxlStatusName(int code) const;
    std::string engineErrorName(int code) const;

    // Fields the workflow writes for later events.
    void setCountryCode(const std::string& code);
    std::string getCountryCode() const;
    void setInstallResultXml(const std::string& xml);
    std::string getInstallResultXml() const;
    std::atomic<bool> useQuilEventCodes{false};

    // Read-only after construction.
    const std::map<int, std::string> dxlStatusNames;
    const std::map<int, std::string> engineErrorNames;

    // The client that reporters made from now on use (not owned; null: the
    // flat interface). For tests.
    static void useClient(EventTrackingClient* client);

    // Identity of the events' source.
    static const char* const kClientAppName;     // "sldc_client"
    static const char* const kClientAppVersion;  // "4.2.0.211"
    static const char* const kEtsPrefix;         // "sldc"

private:
    EtsReporter();
    ~EtsReporter();
    EtsReporter(const EtsReporter&) = delete;
    EtsReporter& operator=(const EtsReporter&) = delete;

    // The common builder; true.
    bool sendEvent(const char* eventCode, JRXSessionProxy* session, const std::string& errorCode,
                   const std::string& errorSubCode, bool cancelled, const EtsDownloadDetails* record,
                   const std::string& adminValue);
    bool addInstallResultParams(const char* guid);
    // installMode, decided on the first call.
    std::string decideInstallMode(JRXSessionProxy* session, const std::string& adminValue);
    std::string osVersionText();
    void addProperty(const char* guid, const char* name, const std::string& value);

    mutable std::mutex mutex_;
    std::string osBitness;
    std::string versionOnMachine;
    std::string versionDownloading;
    std::string installMode;
    std::string countryCode;
    std::string installResultXml;
    std::atomic<bool> downloadStartSent{false};
    std::atomic<bool> installStartSent{false};
    quil::Logger* logger;
    EventTrackingClient* client;
    bool ownsClient;
    std::string descriptorKey;

    // Makes and ends the instance through its private constructor and destructor.
    friend class LazySingleton<EtsReporter>;
    static LazySingleton<EtsReporter> single;
};

#endif
