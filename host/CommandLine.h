#pragma once
// The daemon's command line: what a start asks for, decided before anything
// else happens (no crash handler, no window, no instance socket, no unit
// written), so that --help, --version and a mistyped option behave as on
// any Linux tool while the design's switches keep their exact meaning.
//
//   const host::CommandLine line = host::ParseCommandLine(argc, argv, host::IsSystemAccount());
//   if (line.mode == host::RunMode::kHelp) ...
//
// Rules, left to right:
//   --help, --version   print and exit 0; the first of these or of an
//                       unknown option decides (as GNU tools do).
//   --headless          user mode without a window; refused (exit 2) under
//                       root or nobody, which never run the tray program.
//   -Name, /Name        the service's switches, any letter case, whole
//                       words: Service, RegServer, RegServerPerUser,
//                       UnregServer, UnregServerPerUser; the first one
//                       found is the one acted on. Honoured only under
//                       the system accounts; user mode ignores them.
//   -X, --X             any other: refused, exit 2 with the usage line.
//   -, --, other words  ignored, as user mode's line always was and the
//                       service module's still is ("--" ends nothing: the
//                       module reads every word for its switches). A "/"
//                       word that names no switch is such a word.
// The whole command line "/Service" (any case) registers the service from
// any account.
//
// Thread safety: pure functions of their arguments.
#include <optional>
#include <string>

#include "host/VexaDaemonSvcModule.h"

namespace host {

enum class RunMode {
  kHelp,                 // print HelpText, exit 0
  kVersion,              // print VersionText, exit 0
  kUsageError,           // print error and UsageLine on stderr, exit 2
  kServiceRegistration,  // "/Service" alone: register, exit 0
  kSystem,               // the service module with serviceSwitch
  kUser,                 // the tray program (headless: without a window)
};

struct CommandLine {
  RunMode mode = RunMode::kUser;
  ServiceSwitch serviceSwitch = ServiceSwitch::kNone;  // the first one given, in any mode
  bool headless = false;
  std::string error;  // kUsageError: what was wrong, without the program's name
};

// systemAccount: the process runs as root or nobody (IsSystemAccount).
CommandLine ParseCommandLine(int argc, char** argv, bool systemAccount);

// The texts the program prints; each ends with a newline.
std::string HelpText();
std::string VersionText();
std::string UsageLine();

// Answers a line that needs no run (help, version, a usage error) on
// standard output or error and gives its exit code (1 when the text could
// not be written); nothing for a line that runs.
std::optional<int> AnswerCommandLine(const CommandLine& line);

}  // namespace host
