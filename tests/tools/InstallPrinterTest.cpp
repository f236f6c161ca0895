// scripts/install-printer against a private cupsd whose program folder is a
// scratch copy: the installed queue prints, and --remove takes it away.
#include <gtest/gtest.h>
#include <cups/cups.h>

#include <memory>
#include <thread>

#include "tests/plugin/TestPipeServer.h"
#include "tests/tools/PrivateCupsd.h"
#include "tests/tools/ToolsTestSupport.h"

namespace {

TEST(InstallPrinter, InstalledQueuePrintsAndRemoveTakesItAway) {
  tools_test::ScratchFolder root("/tmp/vexa-install-XXXXXX");
  CTestPipeServer server;
  tools_test::CupsdSetup setup{server.Name(), VEXA_FILTER_FILE, VEXA_PLUGIN_FILE, true, root / "lib/libVexuUni.so"};
  tools_test::PrivateCupsd cupsd(root, setup);
  ASSERT_TRUE(cupsd.IsUp());

  // The script takes the build folder's layout; give it one with our two files.
  const std::string build = root / "build";
  std::filesystem::create_directories(build + "/tools/rastertovexa");
  std::filesystem::create_directories(build + "/plugin");
  std::filesystem::copy_file(VEXA_FILTER_FILE, build + "/tools/rastertovexa/rastertovexa");
  std::filesystem::copy_file(VEXA_PLUGIN_FILE, build + "/plugin/libVexuUni.so");
  auto env = cupsd.Env();
  env.insert(env.end(), {{"VEXA_FILTER_DIR", cupsd.ServerBin() + "/filter"},
                         {"VEXA_PLUGIN_DIR", root / "lib"},
                         {"VEXA_PPD_DIR", root / "ppd"}});
  ASSERT_EQ(tools_test::Run({VEXA_INSTALL_SCRIPT, build, "Installed"}, env, root / "install.log", root / "install.log"),
            0)
      << tools_test::ReadFile(root / "install.log");

  tools_test::WriteFile(root / "note.txt", "Printed through the installed queue\n");
  ASSERT_EQ(tools_test::Run({"lp", "-d", "Installed", root / "note.txt"}, cupsd.Env(), root / "lp.out"), 0);
  const std::string out = tools_test::ReadFile(root / "lp.out");
  const auto dash = out.find("Installed-");
  ASSERT_NE(dash, std::string::npos) << out;
  const int id = std::atoi(out.c_str() + dash + 10);
  EXPECT_EQ(tools_test::WaitForJob("Installed", id), IPP_JSTATE_COMPLETED) << cupsd.ErrorLog().substr(0, 4000);
  EXPECT_EQ(server.Codes(), (std::vector<uint32_t>{0, 1, 2, 3}));

  ASSERT_EQ(tools_test::Run({VEXA_INSTALL_SCRIPT, "--remove", "Installed"}, env), 0);
  EXPECT_FALSE(std::filesystem::exists(cupsd.ServerBin() + "/filter/rastertovexa"));
  EXPECT_NE(tools_test::Run({"lpstat", "-p", "Installed"}, cupsd.Env()), 0);
}

}  // namespace
