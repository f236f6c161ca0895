// vexa: asks the user's running VexaPrintDaemon over its control socket.
//
//   vexa [--json] status | jobs | outbox | send | drop ID | login | logout | show
//
// The exit code is what a script tests (control::ExitCode); --json prints
// one JSON object on standard output for every outcome.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/ControlClient.h"
#include "platform/Version.h"
#include "tools/vexa/CommandOutput.h"
#include "tools/vexa/DaemonName.h"

namespace {

// Printed after the problem on a wrong command line; kHelp is the long form and goes to standard
// output instead.
constexpr char kUsage[] =
    "Usage: vexa [--json] status | jobs | outbox | send | drop ID | login | logout | show\n"
    "Try 'vexa --help' for more information.\n";

constexpr char kHelp[] =
    "Usage: vexa [--json] COMMAND\n"
    "Asks your running VexaPrintDaemon (the printing client in your session).\n"
    "\n"
    "Commands:\n"
    "  status      whether it runs, its server, who is logged in, the balance,\n"
    "              and how many jobs wait to be uploaded\n"
    "  jobs        the documents waiting on the server to be printed\n"
    "  outbox      the jobs kept on this computer, not yet uploaded\n"
    "  send        upload every kept job now\n"
    "  drop ID     delete the kept job ID (see outbox) without uploading it\n"
    "  login       log in with the saved account\n"
    "  logout      log out\n"
    "  show        bring up its window\n"
    "\n"
    "Options:\n"
    "  --json      print one JSON object; without an answer from the daemon\n"
    "              it is {\"error\": {\"code\": N, \"message\": ...}}\n"
    "  --help      print this help and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  the daemon answered with a failure (or another code it gives, up to 125)\n"
    "  2  usage: a wrong command line, or a request the daemon did not understand\n"
    "  3  no VexaPrintDaemon of yours is running\n"
    "  4  refused: the control socket belongs to another user, or the daemon refused us\n"
    "  5  no complete answer in time, one that cannot be read, or a daemon that\n"
    "     runs without its control socket\n"
    "  6  the daemon has no such job\n"
    "  7  not with this daemon: it has no window, or no saved account to log in with\n"
    "\n"
    "VEXA_DAEMON_NAME selects a second daemon of yours, started with the same\n"
    "variable.\n";

// Returns the exit code rather than exiting, so main can report and leave in one return statement.
int Usage(const std::string& problem) {
  const std::string text = "vexa: " + problem + "\n" + kUsage;
  // Exit 2 whether or not the explanation could be written.
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  return control::kExitUsage;
}

// Writes text and returns the exit code for the process. Empty text is fine: zero bytes asked and
// zero written count as success, which happens when a failure has only a sentence for standard
// error.
int PrintOrFail(const std::string& text, int code) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // The flush is needed because fwrite may only have filled the buffer; a full disk can show up
  // first here. Without it a script could get exit 0 with its output lost.
  if (std::fflush(stdout) != 0 || !written || std::ferror(stdout)) {
    (void)std::fputs("vexa: write error on standard output\n", stderr);
    // Only a success is turned into a failure. A more telling code, such as the one for no running
    // daemon, is kept.
    return code == control::kExitDone ? control::kExitFailed : code;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::vector<std::string> words;
  // Options may stand before or after the command. Help and version act as soon as they are
  // reached, so "vexa status --help" prints the help and asks nothing, but an unknown option in
  // front of them is reported first.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") return PrintOrFail(kHelp, control::kExitDone);
    if (arg == "--version") {
      return PrintOrFail(std::string("vexa (") + platform::version::kProductName + ") " +
                             platform::version::kProductVersion + "\n",
                         control::kExitDone);
    }
    if (arg == "--json") {
      json = true;
      continue;
    }
    // A lone "-" is not an option; it is kept as a word and then judged as a command or argument.
    if (arg.size() > 1 && arg[0] == '-') return Usage("unrecognized option '" + arg + "'");
    words.push_back(arg);
  }
  if (words.empty()) return Usage("no command given");
  const std::optional<control::Command> command = control::CommandFromName(words[0]);
  if (!command) return Usage("unknown command '" + words[0] + "'");
  control::Request request;
  request.command = *command;
  if (*command == control::Command::kDrop) {
    if (words.size() != 2) return Usage("drop takes one job id");
    request.argument = words[1];
    // Checked before the daemon is contacted, so an overlong id is a usage error. The limit counts
    // bytes, not characters.
    if (request.argument.size() > control::kMaxJobIdBytes) {
      return Usage("a job id is at most " + std::to_string(control::kMaxJobIdBytes) + " bytes");
    }
  } else if (words.size() != 1) {
    return Usage(words[0] + " takes no argument");
  }

  // The name and the user id must match those of the daemon, since together they decide which
  // control socket is tried.
  const control::CControlClient client(vexa::DaemonInstanceName(), ::getuid());
  control::CControlClient::Outcome outcome = client.Ask(request);
  const char* variant = std::getenv("VEXA_DAEMON_NAME");
  // Tells the user which instance was looked for, as a forgotten variable is an easy cause. It has
  // to happen before FormatOutcome, which copies the problem into both the sentence and the JSON.
  if (outcome.exitCode == control::kExitNoInstance && variant && *variant) {
    outcome.problem += std::string(" under VEXA_DAEMON_NAME=") + variant;
  }
  const vexa::Printed printed = vexa::FormatOutcome(*command, outcome, json);
  // The result of this write is ignored; only standard output, which scripts read, can change the
  // exit code.
  if (!printed.err.empty()) (void)std::fputs(printed.err.c_str(), stderr);
  return PrintOrFail(printed.out, outcome.exitCode);
}
