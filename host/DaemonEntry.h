#pragma once
// The daemon's entry and its three roles: "/Service" alone (any letter
// case) registers the service; the accounts root and nobody run system
// mode (the service module); every other account runs user mode, the
// tray program with the main window. --help, --version and refused
// options are answered first (host/CommandLine.h).
//
//   int main(int argc, char** argv) { return host::DaemonMain(argc, argv); }
//
// User mode keeps one instance per user: a second start signals the first
// (which shows its window) and exits 0. VEXA_DAEMON_NAME, when set, gives
// a second daemon of the same user its own instance socket and pipe (tests
// and demonstrations beside an installed daemon).
//
// Without a display to open (neither DISPLAY nor WAYLAND_DISPLAY, or the
// display does not answer), or with "--headless", user mode runs without a
// window (HeadlessDaemon.h).
//
// Thread safety: the process's main thread, which becomes the interface
// thread.
#include <functional>
#include <string>

#include "host/UserModeOptions.h"
#include "host/VexaDaemonSvcModule.h"

namespace host {

// serviceOptions: the service module's options for registration and system
// mode (default: the real system's).
int DaemonMain(int argc, char** argv, const std::function<ServiceOptions()>& serviceOptions = {});
// True for the accounts that run system mode, or when the account's name
// cannot be read.
bool IsSystemAccount();
// The instance socket's event name and the pipe name of this user mode.
std::string InstanceEventName();
std::u16string DaemonPipeName();
int RunUserMode(const UserModeOptions& options);

}  // namespace host
