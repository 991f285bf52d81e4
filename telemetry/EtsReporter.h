// EtsReporter: the bootstrapper's single point for telemetry events.
//
// The event-tracking client is not built yet. This reporter keeps the fields
// and tables the workflow uses (the workflow identifiers, the install
// library's status names and the download engine's error names, the fields
// the workflow fills for later events) and answers every sender as the real
// one does, but sends nothing.
//
// Thread safety: getInstance() may be called from any thread, and every
// caller gets the same reporter; destroyInstance() only once no other thread
// uses it. The fields the workflow writes are guarded; senders may be called
// from any thread.
#ifndef JRX_TELEMETRY_ETSREPORTER_H
#define JRX_TELEMETRY_ETSREPORTER_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace quil {
class Logger;
}
class JRXSessionProxy;
struct DxlProgressRecord;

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
    void setProxyCredentials(const std::string& user, const std::string& password);

    // Senders: each answers true whether or not anything was sent.
    bool sendDownloadRetryEvent(JRXSessionProxy* session, const std::string& errorCode);
    bool sendDownloadStartEvent(JRXSessionProxy* session);
    bool sendDownloadEndEvent(JRXSessionProxy* session, const DxlProgressRecord* record);
    bool sendDownloadFatalErrorEvent(JRXSessionProxy* session, const std::string& errorCode,
                                     const std::string& errorSubCode, bool cancelled, const DxlProgressRecord* record);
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

private:
    EtsReporter();
    ~EtsReporter();
    EtsReporter(const EtsReporter&) = delete;
    EtsReporter& operator=(const EtsReporter&) = delete;

    mutable std::mutex mutex_;
    std::string versionOnMachine;
    std::string versionDownloading;
    std::string countryCode;
    std::string installResultXml;
    std::atomic<bool> downloadStartSent{false};
    std::atomic<bool> installStartSent{false};
    quil::Logger* logger;

    static std::atomic<EtsReporter*> instance;
};

#endif
