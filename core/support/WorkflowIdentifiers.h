// Workflow identifiers: the identifiers that every process of one
// installation puts on its telemetry events, kept in small files in the
// console user's installer-framework folder so that the parent, the elevated
// child, a later launcher and later runs all use the same ones; and the
// per-process session GUID and output XML path named after it.
//
// Thread safety: every function is safe for concurrent use. Two processes
// that create the same identifier at the same moment both write; the later
// write wins on disk and each keeps its own value for its run.
#ifndef JRX_CORE_SUPPORT_WORKFLOWIDENTIFIERS_H
#define JRX_CORE_SUPPORT_WORKFLOWIDENTIFIERS_H

#include <string>

namespace quil {
class Logger;
}

// Kinds of workflow identifier.
enum WorkflowIdKind {
    kJrxWorkflowId = 1,        // file "temp_jrx_wid"
    kInstallerWorkflowId = 2,  // file "temp_ins_jrx_wid"
};

// Braced identifiers are "{" + 36 characters + "}".
const size_t kWorkflowIdLength = 38;
extern const char* const kDefaultSessionGuid;  // "{SDEFAULT-...}"
extern const char* const kDefaultWorkflowId;   // "{WDEFAULT-...}"

// The process's session GUID: made once ("{" + new GUID + "}", or the
// default when no GUID can be made) and the same for every later call.
std::string getSessionGuid();

// Special folder 22 + "/" + session GUID + ".xml", made once the folder is
// known (the folder is created); the empty text while it is not known.
// `logger` may be null.
std::string getBSoutputXMLfilePath(quil::Logger* logger);

// The file of a workflow identifier of `kind` in special folder 22 (the
// folder itself for an unknown kind), after making folders 19 and 22 when
// missing (owned by the console user, mode 0755).
std::string getWorkflowIdFilePath(quil::Logger* logger, int kind);

// The workflow identifier of `kind`: the first 38 characters of its file,
// or a new braced GUID (the default when none can be made) written to it. A
// file shorter than 38 characters is removed and replaced. The file is used
// only when it is a regular file with one name that belongs to root, this
// process's user or the console user; any other (a link, a second name of
// another file, another user's file, a FIFO) is left untouched, and the call
// answers a new identifier without storing it. `logger` may be null.
std::string getWorkflowId(quil::Logger* logger, int kind);

#endif
