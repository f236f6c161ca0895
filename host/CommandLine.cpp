/*
 * Turns argv into a CommandLine in one pass and answers the lines that need no run. Parsing has no
 * side effects: a word either ends it at once (help, version, a refusal) or leaves a mark in the
 * result, and the role is chosen only after the last word. AnswerCommandLine then prints for the
 * modes that end here and yields an exit code, or yields nothing, which tells the caller to go on
 * and start the chosen role.
 */
#include "host/CommandLine.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "platform/Version.h"

namespace host {
namespace {

constexpr char kProgram[] = "VexaPrintDaemon";

// One table of switches: the service module's own.
ServiceSwitch SwitchOf(const char* arg) {
  // Shaped like an argv of two words with null in the program name's place, so that the module's
  // parser judges this one word by itself. The cast only fits the parameter's type.
  char* one[] = {nullptr, const_cast<char*>(arg)};
  return ParseServiceSwitch(2, one);
}

// Starts from a fresh CommandLine, so a headless mark or a service switch gathered before the
// refusal is dropped.
CommandLine Refused(std::string error) {
  CommandLine line;
  line.mode = RunMode::kUsageError;
  line.error = std::move(error);
  return line;
}

// False when the text did not reach the stream whole.
bool Print(std::FILE* stream, const std::string& text) {
  // A short text can sit in the stream's buffer and count as written, with a full disk showing
  // only at the flush. The flush therefore stands first in the return below, and runs even after a
  // short write.
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written && !std::ferror(stream);
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv, bool systemAccount) {
  CommandLine line;
  // The first deciding word wins: "--bogus --help" is a usage error, while "--help --bogus" prints
  // the help.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg) continue;
    if (std::strcmp(arg, "--help") == 0) {
      line.mode = RunMode::kHelp;
      return line;
    }
    if (std::strcmp(arg, "--version") == 0) {
      line.mode = RunMode::kVersion;
      return line;
    }
    if (std::strcmp(arg, "--headless") == 0) {
      line.headless = true;
      continue;
    }
    // "--" ends nothing: the service module reads every word for its
    // switches, and so does this parser.
    if (std::strcmp(arg, "--") == 0 || std::strcmp(arg, "-") == 0) continue;
    const ServiceSwitch found = SwitchOf(arg);
    if (found != ServiceSwitch::kNone) {
      // Later switches are accepted as words but do not replace the first.
      if (line.serviceSwitch == ServiceSwitch::kNone) line.serviceSwitch = found;
      continue;
    }
    // Must stay below the switch test: "-UnregServer" also begins with "-" and would be refused
    // here.
    if (arg[0] == '-') return Refused(std::string("unrecognized option '") + arg + "'");
    // A "/" word that names no switch, and any other word: user mode has
    // always ignored them, and the service module still does.
  }
  // Looks at argv again instead of serviceSwitch, because the word must be the whole line:
  // "/service" alone registers, but "/Service --headless" has argc 3 and falls through to the
  // account's role. It comes before the account test so that an ordinary user reaches it too.
  if (argc == 2 && argv[1] && strcasecmp(argv[1], "/Service") == 0) {
    line.mode = RunMode::kServiceRegistration;
    return line;
  }
  if (systemAccount) {
    // Tested only after the whole line is read, so root's "--headless --help" still prints the
    // help.
    if (line.headless) return Refused("--headless is for a user's own program; root and nobody do not run one");
    line.mode = RunMode::kSystem;
    return line;
  }
  // serviceSwitch may still be set here; user mode is handed only the headless mark.
  line.mode = RunMode::kUser;
  return line;
}

std::string UsageLine() {
  // The leading std::string makes each + a string join; two character arrays cannot be added.
  return std::string("Usage: ") + kProgram +
         " [--headless | --help | --version | /Service | -UnregServer | -RegServer]\n"
         "Try '" + kProgram + " --help' for more information.\n";
}

std::string HelpText() {
  return std::string("Usage: ") + kProgram + " [--headless]\n" +
         "       " + kProgram + " /Service | -UnregServer | -RegServer    (as root)\n"
         "\n"
         "The self-service printing client. Started by a user it is the tray program:\n"
         "it receives the pages printed to the queue VexaPrint, uploads them to the\n"
         "print management server under the logged-in account and shows that\n"
         "account's documents. Started by root or nobody without a switch, it keeps\n"
         "one such program running for the user at the machine's seat (the unit\n"
         "VexaClient.service runs it so).\n"
         "\n"
         "  --headless        run the user's program without a window\n"
         "  --help            print this help and exit\n"
         "  --version         print the version and exit\n"
         "  /Service          write and enable /etc/systemd/system/VexaClient.service\n"
         "                    (as root; alone, it exits 0 from any account)\n"
         "  -UnregServer      stop, disable and delete that unit (as root)\n"
         "  -RegServer        the same; also -RegServerPerUser, -UnregServerPerUser\n"
         "\n"
         "The service's switches begin with \"-\" or \"/\" in any letter case; a user's\n"
         "program ignores them. VEXA_DAEMON_NAME gives a second program of the same\n"
         "user its own sockets; VEXA_LOG_STDERR=1 copies the event log to standard\n"
         "error. 'vexa --help' lists the commands that ask the running program.\n"
         "\n"
         "Exit status: 0 done, 2 a usage error; the service's own results otherwise.\n";
}

std::string VersionText() {
  return std::string(kProgram) + " (" + platform::version::kProductName + ") " +
         platform::version::kProductVersion + "\n" + platform::version::kLegalCopyright + "\n";
}

std::optional<int> AnswerCommandLine(const CommandLine& line) {
  switch (line.mode) {
    case RunMode::kHelp:
    case RunMode::kVersion:
      // Requested text goes to standard output, so a script can pipe it; a usage error goes to
      // standard error instead.
      if (!Print(stdout, line.mode == RunMode::kHelp ? HelpText() : VersionText())) {
        // The exit code says it even when standard error is gone as well.
        (void)Print(stderr, std::string(kProgram) + ": write error on standard output\n");
        return 1;
      }
      return 0;
    case RunMode::kUsageError:
      // Exit 2 whether or not the explanation could be written.
      (void)Print(stderr, std::string(kProgram) + ": " + line.error + "\n" + UsageLine());
      return 2;
    case RunMode::kServiceRegistration:
    case RunMode::kSystem:
    case RunMode::kUser:
      break;
  }
  // Reached only by the three modes that run something.
  return std::nullopt;
}

}  // namespace host
