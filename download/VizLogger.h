// The download engine's logger: one process-wide quil::Logger with the key
// "VIZ", writing through its own target to "DLM.log" in
// Library/Logs/Skyloom/SLD/TarvoDownload of the console user's home.
//
// Thread safety: vizGetLogger may be called from any thread; the first call
// creates the logger (creation is serialised). vizShutdownLogger must not run
// while another thread still logs through the pointer it had (the engine's
// library interface closes it after its last download).
#pragma once

#include "util/Logger.h"

// The engine's logger, created on first use (again after a shutdown). Never null.
quil::Logger* vizGetLogger();

// Unregisters and destroys the engine's target and logger; nothing when none exists.
void vizShutdownLogger();
