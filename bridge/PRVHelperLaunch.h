// The application manager's privileged helper process: finding it, starting
// it with administrator rights, and the pipe handshake by which the installer
// proves itself to it (SYNC from the helper, AUTH with the token and process
// id, AUTH_RESP from the helper, later REINIT with the pipe name on which the
// helper waits for its next client).
//
// Results are install-library status codes: 0 success, 1 handshake failure,
// 24 no administrator rights (start failed, or the helper said eStatus
// "false"), 41 helper file not found, 73 helper validation failure (the
// helper file failed the installer's checks, or the helper said signStatus
// "false").
//
// The operations work on the session set with setHelperSession (its helper
// channel, helper path and pipe names). The helper file is started only after
// TrustedFile's checks of a program (its folders included), by the path that
// was checked, through the platform's elevation layer with an argument vector
// and without waiting; it is reaped later. Waits go through
// the clock of setHelperClock and end early when stopHelperHandshake is
// called.
//
// Threads: the launch, handshake, REINIT and close run on the thread that
// steps the workflow, one at a time. stopHelperHandshake may be called from
// any thread.
#ifndef JRX_BRIDGE_PRVHELPERLAUNCH_H
#define JRX_BRIDGE_PRVHELPERLAUNCH_H

#include <sys/types.h>

#include <string>
#include <vector>

class Clock;
class JRXSessionProxy;

// Time limits of the handshake, in milliseconds.
const unsigned kHelperPipeOpenTimeoutMs = 5000;
const unsigned kHelperSyncTimeoutMs = 3600000;
const unsigned kHelperAuthRespTimeoutMs = 600000;
const unsigned kHelperPollMs = 10;

// The session whose helper channel and fields the operations use (not
// owned); null makes them fail. The clock of every wait (null: the real
// clock). Call before a launch.
void setHelperSession(JRXSessionProxy* session);
void setHelperClock(Clock* clock);

// Ends a handshake wait in progress and makes later ones end at once, until
// resetHelperHandshakeStop (the workflow is stopping).
void stopHelperHandshake();
void resetHelperHandshakeStop();
// Forgets that a handshake succeeded, so the next launch starts a helper
// again (tests).
void resetHelperLaunched();

// Starts the helper and performs the handshake; 0 at once after an earlier
// success. On success the session's helperConnected is set and its helper
// channel stays open.
int launchPRVHelper();

// The helper's path: in the shared desktop-components folder,
// "ElevationManager/Tarvo Installer" where the desktop application is
// supported, else the manager's Utilities folder + "SLM/Utilities/PRVHelper".
// Always true.
bool getPRVHelperPath(std::string& path);

// Starts `tool` with administrator rights and `args`, without waiting; true
// when it was started (the child is reaped later by reapHelperProcesses).
bool executeWithPrivileges(const std::string& tool, const std::vector<std::string>& args);
// Reaps the started helpers that have ended; with `wait`, waits for them.
void reapHelperProcesses(bool wait);

// The handshake on the session's helper channel, as the side that reads
// "<pipe>_IN": 0, or 1, 24 or 73. Any failure closes the channel; on success
// it stays open.
int performHelperHandshake(const std::string& pipeName);

// Polls the session's helper channel every 10 ms, up to timeoutMs / 10
// times; true with the first packet's data (of any type) in `out`.
bool readHelperPacket(std::string& out, unsigned timeoutMs);

bool validateSyncPacket(const std::string& text);
// 0, or 1 (not an AUTH_RESP), 24 (eStatus "false"), 73 (signStatus "false").
int validateAuthRespPacket(const std::string& text);

// A new token for the current minute of the helper clock's UTC time.
void buildAuthToken(std::string& token);
// The AUTH message text; empty when it cannot be built.
void buildAuthMessage(std::string& out, const std::string& token, unsigned long processId);
// Builds and writes AUTH; false when it could not be written.
bool sendAuthPacket();

// Sends REINIT with the session's prvHelperPipeName (or a new GUID), kept in
// its helperBridgeName.
void sendReinitToHelper();
// Closes the session's helper channel; 1.
int closeHelperChannel();

// The helper clock's UTC time as "DDMMYYYY:hh:mm".
void getUtcDateTimeString(std::string& out);
unsigned long getCurrentProcessId();

#endif
