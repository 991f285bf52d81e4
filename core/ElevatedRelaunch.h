// The relaunch of the installer with administrator rights: a process started
// without them runs its own executable again through the platform's
// elevation layer, with its arguments (and the path of an application XML it
// fetched itself when none was given, and the display it would show windows
// on with the file that holds its cookie), waits for that child and returns
// its exit status.
//
// Thread safety: runs on the main thread of the parent process.
#pragma once

class JRXSessionProxy;
class WorkflowManager;

// The result when the user dismissed the password prompt.
const int kElevationCancelledByUser = -60006;

// The relaunch with the given workflow and session (launchSelfElevated
// passes the facade's). args[0] is the program path and is not passed on.
// Result: the child's exit status (0-255); 24 when the child could not be
// started or waited for, or was ended by a signal; 42 when the bundle lacks
// its product information (no child is started); kElevationCancelledByUser,
// after the administrator-privileges failure event, when the user dismissed
// the password prompt; the elevation command's refusal status (127), after
// the failure event, when it refused the rights. The administrator-privileges
// success event is sent only once the elevated child has run and exited (any
// status but those two); no event at all when it could not be started or was
// ended by a signal.
int relaunchElevated(WorkflowManager& workflow, JRXSessionProxy& session, int count, const char* const* args);
