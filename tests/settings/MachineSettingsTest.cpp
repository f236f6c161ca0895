// The machine-wide file under the user's: its values reach a new account,
// a locked Network member keeps its value whatever the user's file says,
// the user's file is written without what the user left as the machine set
// it, and a machine-wide file that cannot be read whole is logged and
// ignored (never put aside: it is not the user's).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/FileAccess.h"
#include "platform/ScratchFolder.h"
#include "settings/Settings.h"
#include "settings/SettingsFile.h"
#include "tests/support/SystemLogCapture.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

const char kLab[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<configuration>\n"
    "\t<Network>\n"
    "\t\t<Ip>print.lab.example</Ip>\n"
    "\t\t<Port>10036</Port>\n"
    "\t\t<Timeout>9000</Timeout>\n"
    "\t</Network>\n"
    "\t<Account>\n"
    "\t\t<AccType>2</AccType>\n"
    "\t\t<LockAccType>1</LockAccType>\n"
    "\t</Account>\n"
    "\t<Lock>\n"
    "\t\t<Network>Ip</Network>\n"
    "\t\t<Network>Timeout</Network>\n"
    "\t</Lock>\n"
    "</configuration>\n";

class MachineSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_folder.Create(platform::TemporaryFolder(), "vexa-machine-settings"));
    m_machine = fs::path(m_folder.Path()) / "machine.config";
    m_user = fs::path(m_folder.Path()) / "VexaPrintDaemon.config";
  }
  CSettings Loaded() const {
    CSettings s;
    s.SetMachineFile(m_machine);
    s.Load(m_user);
    return s;
  }
  platform::ScratchFolder m_folder;
  fs::path m_machine;
  fs::path m_user;
};

TEST_F(MachineSettingsTest, ANewAccountTakesTheMachineValuesAndDoesNotCopyThemIntoItsFile) {
  WriteBytes(m_machine, kLab);
  CSettings s;
  s.SetMachineFile(m_machine);
  EXPECT_FALSE(s.Load(m_user));  // no file of its own yet
  EXPECT_TRUE(s.GetLoadProblems().empty());
  EXPECT_EQ(s.Network.Ip, u"print.lab.example");
  EXPECT_EQ(s.Network.Port, 10036u);
  EXPECT_EQ(s.Account.AccType, 2);
  EXPECT_EQ(s.UI.ShowTip, 1);  // left out there: the built-in default
  // At quit the user's own choices are written, the machine's are not.
  s.Account.ID = u"20150409";
  s.Account.AccType = 4;
  ASSERT_TRUE(s.Save());
  const std::string mine = ReadBytes(m_user);
  EXPECT_EQ(mine.find("print.lab.example"), std::string::npos) << mine;
  EXPECT_EQ(mine.find("<Port>"), std::string::npos) << mine;
  EXPECT_EQ(mine.find("<Timeout>"), std::string::npos) << mine;
  EXPECT_EQ(mine.find("<LockAccType>"), std::string::npos) << mine;
  EXPECT_NE(mine.find("<AccType>4</AccType>"), std::string::npos) << mine;
  EXPECT_NE(mine.find("<ID>20150409</ID>"), std::string::npos) << mine;
  EXPECT_NE(mine.find("<ShowTip>1</ShowTip>"), std::string::npos) << mine;  // not the machine's: as before
  // So a later change of the machine-wide file reaches the user.
  std::string moved = kLab;
  moved.replace(moved.find("print.lab.example"), 17, "print2.lab.example");
  moved.replace(moved.find("10036"), 5, "10037");
  WriteBytes(m_machine, moved);
  const CSettings next = Loaded();
  EXPECT_EQ(next.Network.Ip, u"print2.lab.example");
  EXPECT_EQ(next.Network.Port, 10037u);
  EXPECT_EQ(next.Account.AccType, 4);
  EXPECT_EQ(next.Account.ID, u"20150409");
}

TEST_F(MachineSettingsTest, ALockedValueIsKeptWhenTheUsersFileSetsAnother) {
  WriteBytes(m_machine, kLab);
  WriteBytes(m_user,
             "<configuration><Network Timeout=\"1\"><Ip>rogue.example</Ip><Port>20035</Port>"
             "<Timeout>2</Timeout></Network></configuration>");
  CSettings s = Loaded();
  EXPECT_TRUE(s.GetLoadProblems().empty());
  EXPECT_EQ(s.Network.Ip, u"print.lab.example");
  EXPECT_EQ(s.Network.Timeout, 9000);
  EXPECT_EQ(s.Network.Port, 20035u);  // not locked: the user's file wins
  EXPECT_TRUE(s.IsLocked(u"Network", u"Ip"));
  EXPECT_TRUE(s.IsLocked(u"Network", u"Timeout"));
  EXPECT_FALSE(s.IsLocked(u"Network", u"Port"));
  EXPECT_FALSE(s.IsLocked(u"Account", u"AccType"));
  // The user's file loses the locked members; the rest stays the user's.
  s.Network.Ip = u"changed.in.memory";
  ASSERT_TRUE(s.Save());
  const std::string mine = ReadBytes(m_user);
  EXPECT_EQ(mine.find("<Ip"), std::string::npos) << mine;
  EXPECT_EQ(mine.find("<Timeout>"), std::string::npos) << mine;
  EXPECT_NE(mine.find("<Port>20035</Port>"), std::string::npos) << mine;
  // Unlocked by the administrator, the user's own values are there again.
  WriteBytes(m_machine, "<configuration><Network><Ip>print.lab.example</Ip></Network></configuration>");
  const CSettings unlocked = Loaded();
  EXPECT_FALSE(unlocked.IsLocked(u"Network", u"Ip"));
  EXPECT_EQ(unlocked.Network.Ip, u"print.lab.example");
  EXPECT_EQ(unlocked.Network.Port, 20035u);
}

TEST_F(MachineSettingsTest, ALockNamingNoNetworkMemberIsLoggedAndIgnored) {
  WriteBytes(m_machine,
             "<configuration><Network><Ip>print.lab.example</Ip></Network>"
             "<Lock><Network>Ip</Network><Network>Nonesuch</Network><Account>ID</Account></Lock></configuration>");
  WriteBytes(m_user, "<configuration><Account><ID>mine</ID></Account></configuration>");
  CSystemLogCapture log;
  ASSERT_TRUE(log.IsActive());
  const CSettings s = Loaded();
  EXPECT_TRUE(s.IsLocked(u"Network", u"Ip"));
  EXPECT_FALSE(s.IsLocked(u"Account", u"ID"));
  EXPECT_EQ(s.Account.ID, u"mine");
  EXPECT_EQ(log.Text(),
            "warning: settings: the machine-wide lock Network Nonesuch names no Network member; ignored\n"
            "warning: settings: the machine-wide lock Account ID names no Network member; ignored\n");
}

TEST_F(MachineSettingsTest, AMachineFileNotReadWholeIsLoggedAndIgnored) {
  const std::string lab = kLab;
  struct Case {
    const char* name;
    std::string bytes;
    const char* logged;
  } cases[] = {
      {"damaged", lab.substr(0, lab.size() - 20), "is damaged or truncated"},
      {"oversized", lab + std::string(CSettings::kMaxFileBytes, ' '), "is larger than 1 MiB"},
      {"too deep", "<configuration><a><b><c><d><e><f><g><h><i><j><k><l><m><n><o><p/></o></n></m></l></k></j></i>"
                   "</h></g></f></e></d></c></b></a><Network><Ip>print.lab.example</Ip></Network></configuration>",
       "is nested deeper than 16 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(m_machine, c.bytes);
    WriteBytes(m_user, "<configuration><Network><Port>20035</Port></Network></configuration>");
    CSystemLogCapture log;
    ASSERT_TRUE(log.IsActive());
    CSettings s = Loaded();
    EXPECT_EQ(s.Network.Ip, u"");          // nothing of the machine's
    EXPECT_EQ(s.Network.Port, 20035u);     // the user's file still counts
    EXPECT_FALSE(s.IsLocked(u"Network", u"Ip"));
    ASSERT_EQ(s.GetLoadProblems().size(), 1u);
    EXPECT_TRUE(s.GetLoadProblems()[0].machineWide);
    EXPECT_TRUE(s.GetLoadProblems()[0].keptAs.empty());
    EXPECT_EQ(log.Text(), "warning: settings: " + m_machine.string() + " " + c.logged +
                              "; the machine-wide settings are ignored\n");
    EXPECT_EQ(ReadBytes(m_machine), c.bytes);  // never moved nor written
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(ReadBytes(m_machine), c.bytes);
  }
}

TEST(MachineSettingsFile, IsTheFileInEtcUnlessTheVariableNamesAnother) {
  const char* previous = std::getenv(settings::kMachineSettingsVariable);
  const std::string saved = previous ? previous : "";
  unsetenv(settings::kMachineSettingsVariable);
  EXPECT_EQ(settings::MachineSettingsFile(), fs::path("/etc/vexaprint/VexaPrintDaemon.config"));
  setenv(settings::kMachineSettingsVariable, "/tmp/lab.config", 1);
  EXPECT_EQ(settings::MachineSettingsFile(), fs::path("/tmp/lab.config"));
  setenv(settings::kMachineSettingsVariable, "", 1);
  EXPECT_EQ(settings::MachineSettingsFile(), fs::path());
  if (previous) {
    setenv(settings::kMachineSettingsVariable, saved.c_str(), 1);
  } else {
    unsetenv(settings::kMachineSettingsVariable);
  }
}

// The example the package ships reads whole and locks what it says.
TEST(MachineSettingsExample, ReadsWholeAndLocksTheServer) {
  CSettings s;
  s.SetMachineFile(VEXA_MACHINE_EXAMPLE);
  s.Load(fs::path(VEXA_MACHINE_EXAMPLE).parent_path() / "no-such-user.config");
  EXPECT_TRUE(s.GetLoadProblems().empty());
  EXPECT_EQ(s.Network.Ip, u"print.lab.example");
  EXPECT_TRUE(s.IsLocked(u"Network", u"Ip"));
  EXPECT_TRUE(s.IsLocked(u"Network", u"Port"));
  EXPECT_EQ(s.Account.LockAccType, 1);
}

}  // namespace
