// The process entry of the bootstrapper. One executable plays three roles,
// chosen from its arguments and its effective user:
//   launcher  the first argument is exactly "--mode=sldLauncher": waits for
//             the updating process's signal, then launches the desktop
//             application (exit code 1);
//   elevated  otherwise, run by root: reads the options, decides the run mode
//             and runs the install workflow (exit code: the run's result);
//   parent    otherwise: relaunches itself with administrator rights, waits,
//             and on success launches the desktop application and loads its
//             launch agent (exit code: the child's).
// After an update ("--mode=update" anywhere in the arguments) the program's
// own bundle and the install library beside it are removed.
//
// Thread safety: jrxMain runs once, on the main thread.
#ifndef JRX_CORE_ENTRYPOINT_H
#define JRX_CORE_ENTRYPOINT_H

#include <string>

// The whole run; returns the process exit code (see exitStatusForResult).
int jrxMain(int argc, char** argv);

// The exit status that stands for a run's result: the result itself, except
// that a failure the system would cut to 0 (only the low eight bits of an
// exit status reach the parent, and an install-library status may be a
// multiple of 256) becomes 1, so a failure never ends as a success.
int exitStatusForResult(int result);

// The name of the install library kept beside the bundle.
extern const char* const kInstallLibraryName;  // "TarvoDXL.dylib"

// Options with which a copy that relaunches itself elevated hands its
// display over: the display's name ("--display=:0") and the file that holds
// its authority cookie ("--displayAuthority=/home/u/.Xauthority").
extern const char* const kDisplayOption;           // "display"
extern const char* const kDisplayAuthorityOption;  // "displayAuthority"

// The update clean-up: removes the bundle at `bundlePath` and the install
// library beside it, then the folder that held them only when that folder is
// now empty (other files in it, such as a user's downloads, stay). Links are
// removed, never followed. No result: a missing path is no error.
void removeUpdatedBundle(const std::string& bundlePath);

#endif
