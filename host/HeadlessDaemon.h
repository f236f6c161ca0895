#pragma once
// RunHeadless: user mode without a window. The session core takes print
// jobs, uploads them with the saved login and keeps the link up; notices go
// to standard error and the system log. No interface object is made: only
// Qt's core event loop runs (for the end-of-session signals), so no
// platform plug-in is loaded and no display is needed.
//
//   return RunHeadless(options, quitOnSignals, holdsInstance);   // until SIGTERM, SIGINT or SIGHUP
//
// holdsInstance: the program holds its instance socket, so it also answers
// the `vexa` command on the control socket beside it.
//
// Thread safety: the process's main thread.
#include "host/QuitOnSignals.h"
#include "host/UserModeOptions.h"

namespace host {

int RunHeadless(const UserModeOptions& options, CQuitOnSignals& quitOnSignals, bool holdsInstance);

}  // namespace host
