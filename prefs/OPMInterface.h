// The preference store's flat interface: a small per-user key-value
// database (OPDSession.h) whose values are encrypted with keys bound to the
// machine and the logon user (KeyDerivation.h). This system only reads it:
// opm_createLibRef opens the database and returns a library reference,
// opm_getValueForKey reads (and decrypts) one value, opm_freeLibRef closes
// and frees the reference.
//
// The keys are made once per process, on the first opm_createLibRef that
// manages to make each, and kept in a process-wide cache: key1 (machine
// serial number), key2 (machine signature) and the default key; a stored
// value is tried with them in that order. A record that none of them
// decrypts is kept and reported unreadable: the keys depend on the machine's
// identity, its network interfaces and the logon user, which can read
// differently for a while, so a value saved under other keys may well be
// readable again later. Only a value that is not in the stored form at all
// (no key can have made it) is deleted.
//
// Every line is logged through the store's Logger, component "OPM" unless
// another is named; no value is ever logged.
//
// Thread safety: the key cache is filled under its own mutex; one reference
// is used by one thread at a time.
#ifndef JRX_PREFS_OPMINTERFACE_H
#define JRX_PREFS_OPMINTERFACE_H

#include "prefs/OPDSession.h"

#include <cstdint>
#include <string>

// One stored record as four heap C strings (freed with free()).
struct OPMRecord {
    char* domain;
    char* subDomain;
    char* key;
    char* value;
};

// The library reference: the database session first, then the path it was
// asked for and the record data (a null-terminated array that nothing in
// this system fills).
struct OPMLibStruct : OPDSession {
    OPMLibStruct();
    std::string prefsPath;
    OPMRecord** recordData;
};

// Result codes of opm_getValueForKey.
enum {
    kOpmSuccess = 0,
    kOpmFailure = -1,         // database not usable, query failed, no usable key
    kOpmBadArgument = -3,     // a null pointer, or an empty domain, subDomain or key
    kOpmBufferTooSmall = -4,  // *inOutSize says the size needed
    kOpmNoRecord = -8,
    kOpmUndecryptable = -10,      // the value is not an encrypted value at all; the record has been deleted
    kOpmUnreadable = kOpmFailure  // no key made now decrypts the value; the record is kept
};

// Names of the saved proxy credentials.
extern const char* const kOpmProxyDomain;       // "QUIL"
extern const char* const kOpmProxySubDomain;    // "ProxyCredentials"
extern const char* const kOpmProxyUserNameKey;  // "ProxyUsername"
extern const char* const kOpmProxyPasswordKey;  // "ProxyPassword"

// Opens the database at `prefsPath` (null: the console user's Application
// Support folder + "/Tarvo/QUIL/opm.db"), making it when missing, and loads
// the keys. The reference, owned by the caller until opm_freeLibRef; null on
// failure.
OPMLibStruct* opm_createLibRef(const char* prefsPath);

// The value of domain/subDomain/key, decrypted when `decrypt` is 1 and the
// value is not empty (other values of `decrypt`: the stored text).
// outBuf null asks only for the size: *inOutSize := length + 1. Otherwise
// *outBuf is a buffer of *inOutSize bytes that receives the value, a zero
// byte and zeros to its end; *inOutSize at most the length gives -4 and the
// size needed. Results: see above.
int opm_getValueForKey(OPMLibStruct* ref, const char* domain, const char* subDomain, const char* key, char** outBuf,
                       uint32_t* inOutSize, uint8_t decrypt);

// Closes and frees *ref and clears it; 0, also for a null ref, or -1 (the
// reference kept) when the database could not be closed.
int opm_freeLibRef(OPMLibStruct** ref);

// Frees the record array and every string in it; 1 when freed, 0 when there
// was nothing to free.
int _opm_freeRecordData(OPMRecord*** records);

// Whether a query that gave the OPD status `opdStatus` may be tried once
// more after the recovery done here (reopen, or replace a corrupt file).
int _opm_handle_OPDReturnedStatus(OPMLibStruct* ref, int opdStatus);

// Makes the keys of the cache that are still missing.
void _opm_loadKeys();

#endif
