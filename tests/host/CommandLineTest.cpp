// The daemon's command line as a table: the service's switches with their
// prefixes and letter case, the registration form, --help, --version,
// --headless, refused options and their combinations, under a system
// account and an ordinary one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/CommandLine.h"

namespace {

using host::RunMode;
using host::ServiceSwitch;

struct Case {
  std::vector<std::string> args;
  bool system;
  RunMode mode;
  ServiceSwitch service = ServiceSwitch::kNone;
  bool headless = false;
};

// argv points into words, which must outlive it.
host::CommandLine Parse(std::vector<std::string>& words, bool system, std::vector<char*>& argv) {
  static std::string program = "VexaPrintDaemon";
  argv = {program.data()};
  for (std::string& a : words) argv.push_back(a.data());
  argv.push_back(nullptr);
  return host::ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), system);
}

std::string Show(const Case& c) {
  std::string text = c.system ? "system:" : "user:";
  for (const std::string& a : c.args) text += " [" + a + "]";
  return text;
}

TEST(CommandLine, ModesSwitchesAndOptionsAsTheTableSays) {
  constexpr bool kSys = true;
  constexpr bool kUsr = false;
  const Case cases[] = {
      // No words: the account decides.
      {{}, kSys, RunMode::kSystem},
      {{}, kUsr, RunMode::kUser},
      // "/Service" alone, any case, from any account: registration.
      {{"/Service"}, kUsr, RunMode::kServiceRegistration, ServiceSwitch::kService},
      {{"/SERVICE"}, kUsr, RunMode::kServiceRegistration, ServiceSwitch::kService},
      {{"/sErViCe"}, kSys, RunMode::kServiceRegistration, ServiceSwitch::kService},
      // "-Service" alone is the switch, not the registration form.
      {{"-Service"}, kSys, RunMode::kSystem, ServiceSwitch::kService},
      {{"-service"}, kUsr, RunMode::kUser, ServiceSwitch::kService},
      // Followed by more text it is no registration: user mode starts.
      {{"/Service", "now"}, kUsr, RunMode::kUser, ServiceSwitch::kService},
      {{"/Service", "now"}, kSys, RunMode::kSystem, ServiceSwitch::kService},
      // The service's switches, both prefixes, any case, whole words.
      {{"-UnregServer"}, kSys, RunMode::kSystem, ServiceSwitch::kUnregServer},
      {{"/unregserver"}, kSys, RunMode::kSystem, ServiceSwitch::kUnregServer},
      {{"-REGSERVER"}, kSys, RunMode::kSystem, ServiceSwitch::kRegServer},
      {{"/RegServer"}, kSys, RunMode::kSystem, ServiceSwitch::kRegServer},
      {{"-RegServerPerUser"}, kSys, RunMode::kSystem, ServiceSwitch::kRegServerPerUser},
      {{"/unregserverperuser"}, kSys, RunMode::kSystem, ServiceSwitch::kUnregServerPerUser},
      // Under an ordinary account they are read but not honoured: the UI.
      {{"RegServer"}, kUsr, RunMode::kUser},
      {{"-RegServer"}, kUsr, RunMode::kUser, ServiceSwitch::kRegServer},
      {{"/UnregServer"}, kUsr, RunMode::kUser, ServiceSwitch::kUnregServer},
      // The first switch found is the one acted on.
      {{"-UnregServer", "-Service"}, kSys, RunMode::kSystem, ServiceSwitch::kUnregServer},
      {{"word", "/RegServer", "-UnregServer"}, kSys, RunMode::kSystem, ServiceSwitch::kRegServer},
      // Words without a switch's name are ignored, a "/" word among them.
      {{"RegServer"}, kSys, RunMode::kSystem},
      {{"/Servicex"}, kSys, RunMode::kSystem},
      {{"/tmp/file"}, kUsr, RunMode::kUser},
      {{"-"}, kUsr, RunMode::kUser},
      {{"--"}, kSys, RunMode::kSystem},
      {{"--", "-Service"}, kSys, RunMode::kSystem, ServiceSwitch::kService},
      // Help and version in any mode and with anything else beside them.
      {{"--help"}, kSys, RunMode::kHelp},
      {{"--help"}, kUsr, RunMode::kHelp},
      {{"--version"}, kSys, RunMode::kVersion},
      {{"--version"}, kUsr, RunMode::kVersion},
      {{"/Service", "--help"}, kUsr, RunMode::kHelp},
      {{"-UnregServer", "--version"}, kSys, RunMode::kVersion},
      {{"--headless", "--help"}, kSys, RunMode::kHelp},
      {{"--version", "--help"}, kUsr, RunMode::kVersion},
      {{"--help", "--bogus"}, kUsr, RunMode::kHelp},
      // Headless: the user's program without a window.
      {{"--headless"}, kUsr, RunMode::kUser, ServiceSwitch::kNone, true},
      {{"--headless", "-RegServer"}, kUsr, RunMode::kUser, ServiceSwitch::kRegServer, true},
      {{"--headless"}, kSys, RunMode::kUsageError},
      {{"-UnregServer", "--headless"}, kSys, RunMode::kUsageError},
      // Options nobody knows: refused in every mode.
      {{"--bogus"}, kUsr, RunMode::kUsageError},
      {{"--bogus"}, kSys, RunMode::kUsageError},
      {{"--bogus", "--help"}, kUsr, RunMode::kUsageError},
      {{"-h"}, kUsr, RunMode::kUsageError},
      {{"-x"}, kSys, RunMode::kUsageError},
      {{"--HELP"}, kUsr, RunMode::kUsageError},
      {{"--help=all"}, kUsr, RunMode::kUsageError},
      {{"--Service"}, kSys, RunMode::kUsageError},
      {{"-Servicex"}, kSys, RunMode::kUsageError},
      {{"-Service", "--headles"}, kSys, RunMode::kUsageError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c));
    std::vector<std::string> words = c.args;
    std::vector<char*> argv;
    const host::CommandLine line = Parse(words, c.system, argv);
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_EQ(line.mode == RunMode::kUsageError, !line.error.empty()) << line.error;
    if (c.mode == RunMode::kUsageError || c.mode == RunMode::kHelp || c.mode == RunMode::kVersion) continue;
    EXPECT_EQ(line.serviceSwitch, c.service);
    EXPECT_EQ(line.headless, c.headless);
    // The service module reads the same words itself; both must agree.
    EXPECT_EQ(host::ParseServiceSwitch(static_cast<int>(argv.size() - 1), argv.data()), c.service);
    EXPECT_EQ(c.mode == RunMode::kServiceRegistration,
              host::IsServiceRegistrationCommandLine(static_cast<int>(argv.size() - 1), argv.data()));
  }
}

TEST(CommandLine, RefusalNamesTheOptionAndTheUsageLineFollows) {
  std::vector<std::string> words = {"--frobnicate"};
  std::vector<char*> argv;
  const host::CommandLine line = Parse(words, false, argv);
  EXPECT_NE(line.error.find("'--frobnicate'"), std::string::npos) << line.error;
  EXPECT_EQ(host::UsageLine().rfind("Usage: VexaPrintDaemon ", 0), 0u);
  EXPECT_EQ(host::VersionText().rfind("VexaPrintDaemon (VexaPrint) 1.", 0), 0u) << host::VersionText();
  for (const char* word : {"--headless", "--help", "--version", "/Service", "-UnregServer", "-RegServer"}) {
    EXPECT_NE(host::HelpText().find(word), std::string::npos) << word;
  }
}

}  // namespace
