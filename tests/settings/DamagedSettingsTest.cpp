// A configuration file that cannot be read whole (damaged, truncated, too
// deep, too long) is not used, is logged with the reason and put aside with
// the time, and the save at quit never writes over it; a good file keeps
// its server address and saved account through a quit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/FileAccess.h"
#include "platform/ScratchFolder.h"
#include "serialization/XmlOstream.h"
#include "settings/Settings.h"
#include "tests/support/SystemLogCapture.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// A file as the program writes it, with a server and a saved account.
std::string GoodFile() {
  CSettings s;
  s.Network.Ip = u"print.example.test";
  s.Network.Port = 20035;
  s.Account.ID = u"20150409";
  s.Account.Password = u"s3cret";
  s.Account.AutoLogin = 1;
  COstreamOnXml out(u"configuration");
  EXPECT_TRUE(WriteMembers(s, out));
  return out.GetDocument().ToUtf8();
}

std::string Nested(int levels) {
  std::string open, close;
  for (int i = 0; i < levels - 1; ++i) {
    open += "<n>";
    close = "</n>" + close;
  }
  return "<configuration>" + open + close + "<Network><Port>4711</Port></Network></configuration>";
}

std::vector<fs::path> Damaged(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".damaged") found.push_back(entry.path());
  }
  return found;
}

class DamagedSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_folder.Create(platform::TemporaryFolder(), "vexa-damaged-settings"));
    m_dir = m_folder.Path();
    m_file = m_dir / "VexaPrintDaemon.config";
  }
  platform::ScratchFolder m_folder;
  fs::path m_dir;
  fs::path m_file;
};

TEST_F(DamagedSettingsTest, AFileNotReadWholeIsLoggedKeptAsideAndNotWrittenOver) {
  const std::string good = GoodFile();
  struct Case {
    const char* name;
    std::string bytes;
    SettingsProblem::Reason reason;
    const char* logged;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2), SettingsProblem::Reason::kDamaged, "is damaged or truncated"},
      {"cut before its last end tag", good.substr(0, good.rfind("</configuration>")),
       SettingsProblem::Reason::kDamaged, "is damaged or truncated"},
      {"a broken element inside", "<configuration><Network><Ip>a</Ip><Port x=1>2</Port></Network></configuration>",
       SettingsProblem::Reason::kDamaged, "is damaged or truncated"},
      {"zeros after a crash", std::string(4096, '\0'), SettingsProblem::Reason::kDamaged, "is damaged or truncated"},
      {"empty", "", SettingsProblem::Reason::kDamaged, "is damaged or truncated"},
      {"oversized", good + std::string(CSettings::kMaxFileBytes, ' '), SettingsProblem::Reason::kTooLarge,
       "is larger than 1 MiB"},
      {"too deep", Nested(CSettings::kMaxDepth + 1), SettingsProblem::Reason::kTooDeep,
       "is nested deeper than 16 levels"},
      {"deeper than the parser keeps", Nested(1000), SettingsProblem::Reason::kTooDeep,
       "is nested deeper than 16 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(m_file, c.bytes);
    CSystemLogCapture log;
    ASSERT_TRUE(log.IsActive());
    CSettings s;
    EXPECT_FALSE(s.Load(m_file));
    // Nothing of it is used.
    EXPECT_EQ(s.Network.Ip, u"");
    EXPECT_EQ(s.Network.Port, 10035u);
    ASSERT_EQ(s.GetLoadProblems().size(), 1u);
    const SettingsProblem& problem = s.GetLoadProblems()[0];
    EXPECT_EQ(problem.reason, c.reason);
    EXPECT_FALSE(problem.machineWide);
    EXPECT_EQ(problem.file, m_file);
    // Put aside whole, beside the file, with the time in its name.
    ASSERT_FALSE(problem.keptAs.empty());
    EXPECT_EQ(problem.keptAs.parent_path(), m_dir);
    EXPECT_EQ(problem.keptAs.string().rfind(m_file.string() + ".", 0), 0u) << problem.keptAs;
    EXPECT_EQ(problem.keptAs.extension(), ".damaged");
    EXPECT_EQ(ReadBytes(problem.keptAs), c.bytes);
    EXPECT_FALSE(fs::exists(m_file));
    EXPECT_EQ(log.Text(), "warning: settings: " + m_file.string() + " " + c.logged + "; kept as " +
                              problem.keptAs.string() + ", the defaults are in use\n");
    // The quit writes a new file; the damaged one stays as it was.
    s.Network.Port = 30035;
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(ReadBytes(problem.keptAs), c.bytes);
    // Told once: the next start finds the new file and nothing to say.
    CSettings next;
    EXPECT_TRUE(next.Load(m_file));
    EXPECT_TRUE(next.GetLoadProblems().empty());
    EXPECT_EQ(next.Network.Port, 30035u);
    fs::remove(problem.keptAs);
  }
}

TEST_F(DamagedSettingsTest, DepthIsReadUpToTheBound) {
  for (int levels : {CSettings::kMaxDepth, CSettings::kMaxDepth + 1}) {
    SCOPED_TRACE(levels);
    WriteBytes(m_file, Nested(levels));
    CSettings s;
    const bool fits = levels == CSettings::kMaxDepth;
    EXPECT_EQ(s.Load(m_file), fits);
    EXPECT_EQ(s.Network.Port, fits ? 4711u : 10035u);
    EXPECT_EQ(s.GetLoadProblems().empty(), fits);
    for (const fs::path& kept : Damaged(m_dir)) fs::remove(kept);
  }
}

TEST_F(DamagedSettingsTest, AGoodFileKeepsTheServerAndTheSavedAccountThroughAQuit) {
  WriteBytes(m_file, GoodFile());
  CSettings s;
  ASSERT_TRUE(s.Load(m_file));
  EXPECT_TRUE(s.GetLoadProblems().empty());
  ASSERT_TRUE(s.Save());
  EXPECT_TRUE(Damaged(m_dir).empty());
  CSettings back;
  ASSERT_TRUE(back.Load(m_file));
  EXPECT_EQ(back.Network.Ip, u"print.example.test");
  EXPECT_EQ(back.Network.Port, 20035u);
  EXPECT_EQ(back.Account.ID, u"20150409");
  EXPECT_EQ(back.Account.Password, u"s3cret");
  EXPECT_EQ(back.Account.AutoLogin, 1);
}

// Two damaged files within the same second: the second never takes the
// first one's place.
TEST_F(DamagedSettingsTest, AnEarlierDamagedCopyIsNeverReplaced) {
  std::vector<fs::path> kept;
  for (const char* bytes : {"<configuration>first", "<configuration>second"}) {
    WriteBytes(m_file, bytes);
    CSettings s;
    EXPECT_FALSE(s.Load(m_file));
    ASSERT_EQ(s.GetLoadProblems().size(), 1u);
    kept.push_back(s.GetLoadProblems()[0].keptAs);
  }
  ASSERT_EQ(Damaged(m_dir).size(), 2u);
  EXPECT_NE(kept[0], kept[1]);
  EXPECT_EQ(ReadBytes(kept[0]), "<configuration>first");
  EXPECT_EQ(ReadBytes(kept[1]), "<configuration>second");
}

// Something at the file's place that cannot be read is no damage to put
// aside: it stays, and the quit does not write over it.
TEST_F(DamagedSettingsTest, AFileThatCannotBeOpenedStaysAndIsNotWrittenOver) {
  fs::create_directory(m_file);
  CSystemLogCapture log;
  ASSERT_TRUE(log.IsActive());
  CSettings s;
  EXPECT_FALSE(s.Load(m_file));
  ASSERT_EQ(s.GetLoadProblems().size(), 1u);
  const SettingsProblem& problem = s.GetLoadProblems()[0];
  EXPECT_EQ(problem.reason, SettingsProblem::Reason::kUnreadable);
  EXPECT_TRUE(problem.keptAs.empty());
  EXPECT_FALSE(s.Save());
  EXPECT_TRUE(fs::is_directory(m_file));
  EXPECT_TRUE(Damaged(m_dir).empty());
  EXPECT_EQ(log.Text(), "warning: settings: " + m_file.string() +
                            " cannot be read (not a regular file); the defaults are in use and the file is not "
                            "written over\nwarning: settings: " +
                            m_file.string() + " was not read; it is not written over\n");
  // Elsewhere is still written.
  EXPECT_TRUE(s.Save(m_dir / "other.config"));
}

}  // namespace
