// scripts/install-printer against a private cupsd whose program folder is a
// scratch copy: it builds and installs an optimised printer, the queue
// prints and is not shared, a reinstall updates it, a failing lpadmin takes
// the files back, --remove takes everything away; and it refuses what it
// must not install, with a message that says why.
#include <gtest/gtest.h>
#include <cups/cups.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/plugin/TestPipeServer.h"
#include "tests/tools/PrivateCupsd.h"
#include "tests/support/ReachableCopy.h"
#include "tests/tools/ToolsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tools_test::Environment;

struct Outcome {
  int exit;
  std::string output;
};

class InstallPrinter : public testing::Test {
 protected:
  void SetUp() override {
    m_cupsd = std::make_unique<tools_test::PrivateCupsd>(
        m_root, tools_test::CupsdSetup{m_server.Name(), VEXA_FILTER_FILE, VEXA_PLUGIN_FILE, true,
                                       m_root / "lib/libVexuUni.so", {}, true});
    ASSERT_TRUE(m_cupsd->IsUp());
  }

  Environment Env() const {
    Environment env = m_cupsd->Env();
    env.insert(env.end(), {{"VEXA_FILTER_DIR", FilterDir()},
                           {"VEXA_BACKEND_DIR", m_cupsd->ServerBin() + "/backend"},
                           {"VEXA_PLUGIN_DIR", m_root / "lib"},
                           {"VEXA_PPD_DIR", m_root / "ppd"},
                           // Kept in the build tree, so that a rerun only relinks.
                           {"VEXA_RELEASE_BUILD", VEXA_RELEASE_BUILD},
                           {"VEXA_BUILD_JOBS", "2"}});
    return env;
  }
  std::string FilterDir() const { return m_cupsd->ServerBin() + "/filter"; }
  std::vector<std::string> InstalledFiles() const {
    return {FilterDir() + "/rastertovexa", m_cupsd->ServerBin() + "/backend/vexa", m_root / "lib/libVexuUni.so",
            m_root / "ppd/vexaprint.ppd"};
  }

  Outcome Script(std::vector<std::string> arguments, Environment env, const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    // Another account runs the copy: the source tree may not be reachable for it.
    argv.push_back(prefix.empty() ? std::string(VEXA_INSTALL_SCRIPT) : m_script.Path(VEXA_INSTALL_SCRIPT));
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const int exit = tools_test::Run(argv, env, m_root / "script.log", m_root / "script.log");
    return {exit, tools_test::ReadFile(m_root / "script.log")};
  }
  Outcome Script(std::vector<std::string> arguments) { return Script(std::move(arguments), Env()); }

  std::string QueueOption(const char* queue, const char* name) {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue, nullptr);
    if (!dest) return "(no queue)";
    const char* value = cupsGetOption(name, dest->num_options, dest->options);
    std::string result = value ? value : "";
    cupsFreeDests(1, dest);
    return result;
  }

  tools_test::ScratchFolder m_root{"/tmp/vexa-install-XXXXXX"};
  CTestPipeServer m_server;
  std::unique_ptr<tools_test::PrivateCupsd> m_cupsd;
  ReachableCopy m_script{VEXA_INSTALL_SCRIPT};
};

TEST_F(InstallPrinter, BuildsInstallsPrintsUpdatesAndRemoves) {
  const Outcome first = Script({});
  ASSERT_EQ(first.exit, 0) << first.output;
  EXPECT_NE(first.output.find("created the queue VexaPrint"), std::string::npos) << first.output;
  for (const std::string& f : InstalledFiles()) {
    EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_NE(first.output.find("installed " + f), std::string::npos) << first.output;
  }
  // The installed description passes cupstestppd, filter included, without a warning.
  const int tested = tools_test::Run({"cupstestppd", "-v", m_root / "ppd/vexaprint.ppd"},
                                     {{"CUPS_SERVERBIN", m_cupsd->ServerBin()}}, m_root / "ppd.log", m_root / "ppd.log");
  const std::string ppdLog = tools_test::ReadFile(m_root / "ppd.log");
  EXPECT_EQ(tested, 0) << ppdLog;
  EXPECT_EQ(ppdLog.find("WARN"), std::string::npos) << ppdLog;
  EXPECT_EQ(QueueOption("VexaPrint", "printer-is-shared"), "false");
  EXPECT_EQ(QueueOption("VexaPrint", "device-uri"), "vexa:/");
  EXPECT_EQ(tools_test::PrinterAttribute("VexaPrint", "printer-op-policy"), "authenticated");

  // Reinstalling from the optimised build picks it and updates the queue.
  const Outcome again = Script({VEXA_RELEASE_BUILD, "VexaPrint"});
  ASSERT_EQ(again.exit, 0) << again.output;
  EXPECT_NE(again.output.find("updated the queue VexaPrint"), std::string::npos) << again.output;

  tools_test::WriteFile(m_root / "note.txt", "Printed through the installed queue\n");
  ASSERT_EQ(tools_test::Run({"lp", "-d", "VexaPrint", m_root / "note.txt"}, m_cupsd->Env(), m_root / "lp.out"), 0);
  std::smatch id;
  const std::string out = tools_test::ReadFile(m_root / "lp.out");
  ASSERT_TRUE(std::regex_search(out, id, std::regex("VexaPrint-([0-9]+)"))) << out;
  EXPECT_EQ(tools_test::WaitForJob("VexaPrint", std::stoi(id[1])), IPP_JSTATE_COMPLETED)
      << m_cupsd->ErrorLog().substr(0, 4000);
  EXPECT_EQ(m_server.Codes(), (std::vector<uint32_t>{0, 1, 2, 3}));

  // A queue lpadmin cannot create leaves the earlier files as they were.
  const std::string before = tools_test::ReadFile(FilterDir() + "/rastertovexa");
  Environment broken = Env();
  broken.push_back({"CUPS_SERVER", m_root / "nobody.sock"});
  const Outcome refused = Script({VEXA_RELEASE_BUILD, "Other"}, broken);
  EXPECT_EQ(refused.exit, 1) << refused.output;
  EXPECT_NE(refused.output.find("lpadmin could not create the queue Other"), std::string::npos) << refused.output;
  EXPECT_EQ(tools_test::ReadFile(FilterDir() + "/rastertovexa"), before);
  // A cupsd without the policy gets no queue, and is told what to add.
  Environment unknownPolicy = Env();
  unknownPolicy.push_back({"VEXA_OP_POLICY", "nosuch"});
  const Outcome noPolicy = Script({VEXA_RELEASE_BUILD, "Other"}, unknownPolicy);
  EXPECT_EQ(noPolicy.exit, 1) << noPolicy.output;
  EXPECT_NE(noPolicy.output.find("cupsd has no operation policy \"nosuch\""), std::string::npos) << noPolicy.output;
  EXPECT_NE(tools_test::Run({"lpstat", "-p", "Other"}, m_cupsd->Env()), 0);
  EXPECT_EQ(tools_test::ReadFile(FilterDir() + "/rastertovexa"), before);

  const Outcome removed = Script({"--remove"});
  ASSERT_EQ(removed.exit, 0) << removed.output;
  EXPECT_NE(removed.output.find("removed the queue VexaPrint"), std::string::npos) << removed.output;
  for (const std::string& f : InstalledFiles()) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_NE(tools_test::Run({"lpstat", "-p", "VexaPrint"}, m_cupsd->Env()), 0);

  // Nothing left to remove is said as such; a fresh failing install leaves nothing.
  const Outcome twice = Script({"--remove"});
  EXPECT_EQ(twice.exit, 0) << twice.output;
  EXPECT_NE(twice.output.find("there is no queue VexaPrint"), std::string::npos) << twice.output;
  EXPECT_EQ(Script({VEXA_RELEASE_BUILD}, broken).exit, 1);
  for (const std::string& f : InstalledFiles()) EXPECT_FALSE(fs::exists(f)) << f;
}

TEST_F(InstallPrinter, RefusesWhatItMustNotDoAndSaysWhy) {
  tools_test::WriteFile(m_root / "CMakeCache.txt", "CMAKE_BUILD_TYPE:STRING=Debug\nVEXA_SANITIZE:BOOL=OFF\n");
  // Not the test build itself: that is a sanitizer build only in some configurations.
  fs::create_directory(m_root / "sanitized");
  tools_test::WriteFile(m_root / "sanitized/CMakeCache.txt",
                        "CMAKE_BUILD_TYPE:STRING=Release\nVEXA_SANITIZE:BOOL=ON\n");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> prefix;
    int exit;
    const char* says;
  } cases[] = {
      {"help", {"--help"}, {}, 0, "Usage: install-printer [BUILD_DIR [QUEUE]]"},
      {"an unknown option", {"--frobnicate"}, {}, 2, "Usage:"},
      {"a sanitizer build", {m_root / "sanitized"}, {}, 1, "is a sanitizer build"},
      {"a debug build", {m_root.Path()}, {}, 1, "is not an optimised build (CMAKE_BUILD_TYPE=Debug)"},
      {"no such build folder", {m_root / "none"}, {}, 1, "no build folder"},
      {"not root", {VEXA_TEST_BUILD_DIR}, {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"}, 1,
       "run as root"},
      {"removing as not root", {"--remove"}, {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"},
       1, "run as root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = Script(c.arguments, Env(), c.prefix);
    EXPECT_EQ(o.exit, c.exit) << o.output;
    EXPECT_NE(o.output.find(c.says), std::string::npos) << o.output;
    for (const std::string& f : InstalledFiles()) EXPECT_FALSE(fs::exists(f)) << f;
  }
}

}  // namespace
