/*
 * Serves stored preference values to C callers, decrypting them on request with keys made from the
 * machine. opm_createLibRef opens a store session on a given or default path, then fills a
 * process-wide key cache. opm_getValueForKey checks its arguments, reads the first matching
 * record, retries once after the recovery that _opm_handle_OPDReturnedStatus picks, and tries
 * key1, key2 and then the default key. A value no key reads is kept if it has the shape of cipher
 * text and deleted otherwise. opm_freeLibRef closes the session before freeing the ref and any
 * record array it holds.
 */
#include "prefs/OPMInterface.h"

#include "prefs/CryptEngine.h"
#include "prefs/KeyDerivation.h"
#include "prefs/util/Logger.h"
#include "prefs/util/NativeUtils.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

// The domain, subdomain and key names under which proxy credentials are stored.
const char* const kOpmProxyDomain = "QUIL";
const char* const kOpmProxySubDomain = "ProxyCredentials";
const char* const kOpmProxyUserNameKey = "ProxyUsername";
const char* const kOpmProxyPasswordKey = "ProxyPassword";

namespace {

const char* const kComponent = "OPM";
const char* const kCryptComponent = "CryptEngine";

// A plain pthread mutex, made when this unit starts and destroyed at exit.
class OPMMutex {
public:
    OPMMutex() { init(); }
    ~OPMMutex() { destroy(); }
    OPMMutex(const OPMMutex&) = delete;
    OPMMutex& operator=(const OPMMutex&) = delete;
    void init() { pthread_mutex_init(&mutex_, nullptr); }
    void destroy() { pthread_mutex_destroy(&mutex_); }
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

// The key cache. Keys are byte strings with their length: zero bytes are
// part of them.
struct KeyCache {
    // Guards the three keys. _opm_loadKeys writes them under it, and opm_getValueForKey copies
    // them out under it.
    OPMMutex mutex;
    // Empty means not made yet or generation failed. _opm_loadKeys tries again only for keys that
    // are still empty.
    std::string key1;
    std::string key2;
    std::string defaultKey;
};

// A function-local static, so the cache is built on first use and lives for the rest of the
// process, shared by every ref.
KeyCache& keyCache() {
    static KeyCache cache;
    return cache;
}

Logger* log() {
    return Logger::getInstance();
}

// Joins the converted user app-data folder with the fixed store subpath. On either failure it
// logs, returns false and leaves path untouched.
bool defaultPrefsPath(std::string& path) {
    std::string folder;
    if (!utilGetUserAppDataFolder(folder)) {
        log()->logError(kComponent, "failed to get user specific Folder path ...");
        return false;
    }
    std::string converted;
    if (!utilNativeStringToString(folder.c_str(), converted)) {
        log()->logError(kComponent, "failed to convert user specific Folder path from nativestring to string ");
        return false;
    }
    path = converted + "/Tarvo/QUIL" + "/opm.db";
    return true;
}

// Clearing first means a retry never adds to rows left by a failed attempt. Only the value column
// is asked for.
int readRecords(OPMLibStruct* ref, const char* domain, const char* subDomain, const char* key,
                std::vector<opmData>& rows) {
    rows.clear();
    return opd_getRecordsWithFields(ref, {"value"}, domain, subDomain, key, &rows);
}

// Whether `stored` has the form the store writes an encrypted value in:
// upper-case hexadecimal text of whole cipher blocks. Any other text no key
// can have made, so no key will ever read it.
bool couldBeEncryptedValue(const std::string& stored) {
    // Two hex digits per byte, so one block is 32 digits. A 64-digit upper-case string passes,
    // while "abc", lower-case hex or 40 digits fail.
    const size_t kBlockDigits = 32;
    if (stored.empty() || stored.size() % kBlockDigits != 0) return false;
    for (char c : stored)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// One attempt to decrypt `stored` with `key`: 1 decrypted, 0 not, -1 the
// engine could not be set up.
int tryKey(CryptEngine& engine, const std::string& key, const std::string& stored, std::string& plain) {
    // A result of -1 ends the caller's whole lookup, while 0 lets it move on to the next key.
    if (!engine.init(0, key)) return -1;
    return engine.decrypt(stored, plain) == CryptEngine::kOk ? 1 : 0;
}

}  // namespace

// recordData starts null so opm_freeLibRef can tell whether there is a record array to free.
OPMLibStruct::OPMLibStruct() : recordData(nullptr) {}

// Generates only the keys still empty, holding the cache mutex so concurrent callers never
// generate at once. A key made once is reused for the life of the process, even if the machine's
// identity changes later. getMachineSerialNumbers is called on every load, before any generation.
void _opm_loadKeys() {
    CryptEngine engine(0, "");
    KeyCache& cache = keyCache();
    cache.mutex.lock();
    getMachineSerialNumbers();
    if (cache.key1.empty()) {
        if (generateKey1(engine, cache.key1))
            log()->logTrace(kComponent, "key1 found");
        else
            log()->logWarn(kCryptComponent, "Failed in key1 generation");
    }
    if (cache.key2.empty()) {
        if (generateKey2(engine, cache.key2))
            log()->logTrace(kComponent, "key2 found");
        else
            log()->logError(kCryptComponent, "Failed in key2 generation");
    }
    if (cache.defaultKey.empty() && !generateDefaultKey(engine, cache.defaultKey))
        log()->logError(kCryptComponent, "Failed in default key generation");
    cache.mutex.unlock();
}

OPMLibStruct* opm_createLibRef(const char* prefsPath) {
    // Resets this component's log verbosity each time a ref is made.
    Logger::getInstance()->setVerbosity(4, kComponent, nullptr);
    OPMLibStruct* ref = new OPMLibStruct();
    // A null path leaves prefsPath empty until the default path is filled in below.
    if (prefsPath) ref->prefsPath = prefsPath;
    log()->logTrace(kComponent, "new opm ref created with ref=%p", static_cast<void*>(ref));
    std::string path = ref->prefsPath;
    if (!prefsPath) {
        if (!defaultPrefsPath(path)) {
            log()->logError(kComponent, "failed in getting default prefsFilePath ");
            log()->logError(kComponent, "Failed to get pref file path...in opm_createLibRef");
            delete ref;
            return nullptr;
        }
        ref->prefsPath = path;
    }
    // The session is opened before the keys load, so a failed open returns null without touching
    // the key cache.
    if (opd_openSession(ref, path) != kOpdSuccess) {
        log()->logError(kComponent, "Failed opening opm database session in opm_createLibRef");
        delete ref;
        return nullptr;
    }
    _opm_loadKeys();
    log()->logTrace(kComponent, "Successfully opened opm session, db location:%s in opm_createLibRef", path.c_str());
    return ref;
}

// Returns 1 when the caller should retry. That is the case after the store was re-created for a
// not-initialized or corrupt status, and on an auth error, which is retried with no recovery step.
// Every other status returns 0, including success and busy.
int _opm_handle_OPDReturnedStatus(OPMLibStruct* ref, int opdStatus) {
    log()->logInfo(kComponent, "_opm_handle_OPDReturnedStatus called with opdStatus as:%d", opdStatus);
    switch (opdStatus) {
        case kOpdErrNotInitialized:
            if (opd_consumeRecreatedDB(ref) == kOpdSuccess) return 1;
            log()->logInfo(kComponent, "opd_consumeRecreatedDB returned failure in _opm_handle_OPDReturnedStatus");
            return 0;
        case kOpdErrAuth:
            log()->logInfo(kComponent, "Operation is not authorized. Updating error code to kOpdErrAuth.");
            return 1;
        case kOpdErrCorrupt:
            if (opd_tryDBDeleteRecreate(ref) == kOpdSuccess) return 1;
            log()->logInfo(kComponent, "opd_tryDBDeleteRecreate returned failure in _opm_handle_OPDReturnedStatus");
            return 0;
        default:
            return 0;
    }
}

int opm_getValueForKey(OPMLibStruct* ref, const char* domain, const char* subDomain, const char* key, char** outBuf,
                       uint32_t* inOutSize, uint8_t decrypt) {
    log()->logTrace(kComponent, "Performing get value for Key ...in opm_getValueForKey");
    // inOutSize is required even for a size query, but outBuf may be null.
    if (!ref || !domain || !subDomain || !key || !inOutSize) {
        log()->logWarn(kComponent, "Invalid arguments in get value for key...in opm_getValueForKey");
        return kOpmBadArgument;
    }
    if (!*domain) {
        log()->logWarn(kComponent, "Invalid domain to getValForKey");
        return kOpmBadArgument;
    }
    if (!*subDomain) {
        log()->logWarn(kComponent, "Invalid sub domain to getValForKey");
        return kOpmBadArgument;
    }
    if (!*key) {
        log()->logWarn(kComponent, "Invalid key to getValForKey");
        return kOpmBadArgument;
    }
    log()->logTrace(kComponent, "opm_getValueForkey called with inRef=%p", static_cast<void*>(ref));
    // An uninitialized session gets one chance to take up a re-created database before the call
    // fails.
    if (!opd_isInitialized(ref) && opd_consumeRecreatedDB(ref) != kOpdSuccess) {
        log()->logWarn(kComponent, "OPM db is not initialized, can not proceed for getValForKey");
        return kOpmFailure;
    }

    std::vector<opmData> rows;
    int status = readRecords(ref, domain, subDomain, key, rows);
    // There is at most one retry. If it fails, the status checked below is the retry's.
    if (_opm_handle_OPDReturnedStatus(ref, status) == 1) {
        log()->logInfo(kComponent, "Initial call to opd_getRecordsWithFields was a failure, retrying after recovery");
        status = readRecords(ref, domain, subDomain, key, rows);
        if (status != kOpdSuccess) log()->logInfo(kComponent, "Retried call to opd_getRecordsWithFields was a failure");
    }
    if (status != kOpdSuccess) {
        log()->logWarn(kComponent, "Failed in getting records for fields in opm_getValueForKey with error as: %d",
                       status);
        return kOpmFailure;
    }
    if (rows.empty()) {
        log()->logInfo(kComponent, "No Record found for the input fields in opm_getValueForKey");
        return kOpmNoRecord;
    }
    // When several rows match, only the first is used.
    std::string value = rows[0].value;

    // decrypt must be exactly 1. Any other value, or an empty stored value, returns the stored
    // text as is.
    if (decrypt == 1 && !value.empty()) {
        // The keys are copied under the lock and the lock is released before decrypting, so the
        // cache mutex is never held during decryption.
        KeyCache keys;
        {
            KeyCache& cache = keyCache();
            cache.mutex.lock();
            keys.key1 = cache.key1;
            keys.key2 = cache.key2;
            keys.defaultKey = cache.defaultKey;
            cache.mutex.unlock();
        }
        // key1, key2, then the default key; the first that decrypts wins.
        const struct {
            const std::string& key;
            const char* name;
            const char* decrypted;
        } attempts[] = {{keys.key1, "key1", "decrypted using a1 in opm_getValueForKey"},
                        {keys.key2, "key2", "decrypted using a2 in opm_getValueForKey"},
                        {keys.defaultKey, "the default key", "decrypted using the default key in opm_getValueForKey"}};
        if (keys.key1.empty()) log()->logWarn(kComponent, "key1 is empty");
        CryptEngine engine(0, "");
        std::string plain;
        int found = 0;
        // Empty keys are skipped. found ends the loop at the first key that decrypts, and plain
        // then holds that key's result.
        for (size_t i = 0; i < 3 && !found; ++i) {
            if (attempts[i].key.empty()) continue;
            found = tryKey(engine, attempts[i].key, value, plain);
            if (found < 0) {
                log()->logError(kComponent, "Failed to initialize crypt Engine in opm_getValueForKey for %s",
                                attempts[i].name);
                return kOpmFailure;
            }
            if (found) {
                log()->logTrace(kComponent, "%s", attempts[i].decrypted);
            } else if (i == 0) {
                log()->logWarn(kComponent, "Failed to decrypt in opm_getValueForKey using Key1");
            } else {
                log()->logError(kComponent, "Failed to decrypt in opm_getValueForKey using %s",
                                i == 1 ? "Key2" : "the default key");
            }
        }
        // With key2 empty, the record is neither kept as unreadable nor deleted, and a plain
        // failure is returned.
        if (!found) {
            if (keys.key2.empty()) {
                log()->logError(kComponent, "key2 is empty");
                return kOpmFailure;
            }
            if (couldBeEncryptedValue(value)) {
                // The keys made now need not be the ones the value was saved
                // with: key1 needs the machine's serial number, key2 follows
                // the network interfaces of the moment, and every key follows
                // the logon user. Each can read differently while a passing
                // condition lasts, and nothing tells a value saved under such
                // a key from a damaged one, so the record stays.
                log()->logWarn(
                    kComponent,
                    "Record with fields domain:%s subDomain:%s key:%s cannot be decrypted with the keys made "
                    "now; it is kept",
                    domain, subDomain, key);
                // The caller's buffer and size are left unchanged, so a later call with decrypt 0
                // still returns the stored cipher text.
                return kOpmUnreadable;
            }
            log()->logInfo(kComponent, "Deleting record with fields domain:%s subDomain:%s key:%s", domain, subDomain,
                           key);
            // The delete's own status is ignored: kOpmUndecryptable is returned whether or not the
            // record went.
            opd_deleteRecordWithFields(ref, domain, subDomain, key);
            return kOpmUndecryptable;
        }
        value = plain;
    }

    // Reported sizes include a trailing zero byte: "stored" (6 characters) reports 7.
    const uint32_t length = static_cast<uint32_t>(value.size());
    // A null outBuf asks for the size only: the needed size is written back and success is
    // returned.
    if (!outBuf) {
        *inOutSize = length + 1;
        log()->logInfo(kComponent, "returning size of value as:%d in opm_getValueForKey", static_cast<int>(length + 1));
        return kOpmSuccess;
    }
    if (!*outBuf) {
        log()->logWarn(kComponent, "Invalid arguments in get value for key...in opm_getValueForKey");
        return kOpmBadArgument;
    }
    // The buffer must be longer than the value to leave room for the zero byte. For a 6-character
    // value a size of 6 fails with 7 written back, while 7 succeeds.
    if (*inOutSize <= length) {
        log()->logError(kComponent, "Insufficient buffer size...in opm_getValueForKey");
        *inOutSize = length + 1;
        return kOpmBufferTooSmall;
    }
    // The whole buffer the caller gave is zeroed, so every byte after the value is zero.
    // *inOutSize is not changed on success.
    std::memset(*outBuf, 0, *inOutSize);
    std::memcpy(*outBuf, value.data(), length);
    log()->logInfo(kComponent,
                   "Successfully retreived value from opm domain:%s subdomain:%s key:%s in opm_getValueForKey", domain,
                   subDomain, key);
    return kOpmSuccess;
}

// Takes a null-terminated array of malloc'd records, each holding four malloc'd strings. It frees
// each string, then each record, then the array, nulling every pointer. It returns 0 and frees
// nothing when the pointer, the array or its first entry is null.
int _opm_freeRecordData(OPMRecord*** records) {
    if (!records || !*records || !(*records)[0]) {
        log()->logWarn(kComponent, "Invalid arguments to _opm_freeRecordData");
        return 0;
    }
    for (OPMRecord** r = *records; *r; ++r) {
        for (char** field : {&(*r)->domain, &(*r)->subDomain, &(*r)->key, &(*r)->value}) {
            std::free(*field);
            *field = nullptr;
        }
        std::free(*r);
        *r = nullptr;
    }
    std::free(*records);
    *records = nullptr;
    return 1;
}

// Returns 0 on null input or success. If the session does not close it returns -1, and nothing is
// freed and *ref is left as it was.
int opm_freeLibRef(OPMLibStruct** ref) {
    if (!ref || !*ref) return 0;
    if (opd_closeSession(*ref) != kOpdSuccess) {
        log()->logError(kComponent, "Failed in closing opm db session, opm can not be released in opm_freeLibRef");
        return -1;
    }
    if ((*ref)->recordData) _opm_freeRecordData(&(*ref)->recordData);
    delete *ref;
    *ref = nullptr;
    return 0;
}
