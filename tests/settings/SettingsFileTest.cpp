// Where the configuration file goes: beside the program when its folder is
// writable, else in a private folder under the user's data folder; and the
// name of the language satellite.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Version.h"
#include "platform/FileAccess.h"
#include "platform/ScratchFolder.h"
#include "settings/Settings.h"
#include "platform/UserPaths.h"
#include "settings/SettingsFile.h"

namespace fs = std::filesystem;

namespace {

class ProgramFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_folder.Create(platform::TemporaryFolder(), "settingsfile"));
    m_root = m_folder.Path();
    fs::permissions(m_root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(m_root / "bin");
    m_exe = m_root / "bin" / "VexaPrintDaemon";
    std::ofstream(m_exe) << "";
    m_appData = m_root / "share";
  }
  // bin/ may be left read-only: open it again for the folder's removal.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(m_root / "bin", fs::perms::owner_all, ec);
  }

  platform::ScratchFolder m_folder;
  fs::path m_root;
  fs::path m_exe;
  fs::path m_appData;
};

// What the fallback must give when the program's folder refuses writes.
bool ExpectFallback(const fs::path& exe, const fs::path& appData) {
  const fs::path chosen = settings::ChooseSettingsFile(exe, appData);
  const fs::path folder = appData / platform::version::kProductName;
  if (chosen != folder / "VexaPrintDaemon.config") return false;
  if ((fs::status(folder).permissions() & fs::perms::all) != fs::perms::owner_all) return false;
  CSettings s;
  s.Account.Password = u"pw";
  if (!s.Save(chosen)) return false;
  return (fs::status(chosen).permissions() & fs::perms::all) ==
             (fs::perms::owner_read | fs::perms::owner_write) &&
         !fs::exists(exe.parent_path() / "VexaPrintDaemon.config");
}

}  // namespace

TEST_F(ProgramFolder, AWritableFolderKeepsTheFileBesideTheProgram) {
  const fs::path beside = m_root / "bin" / "VexaPrintDaemon.config";
  EXPECT_EQ(settings::ChooseSettingsFile(m_exe, m_appData), beside);
  EXPECT_FALSE(fs::exists(beside));  // the probe removed what it created
  EXPECT_FALSE(fs::exists(m_appData));

  std::ofstream(beside) << "<configuration/>";
  EXPECT_EQ(settings::ChooseSettingsFile(m_exe, m_appData), beside);
  std::ifstream in(beside);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "<configuration/>");

  // An extension of the program is replaced, as for "VexaPrintDaemon.exe".
  EXPECT_EQ(settings::ChooseSettingsFile(m_root / "bin" / "VexaPrintDaemon.exe", m_appData), beside);
}

TEST_F(ProgramFolder, AReadOnlyFolderMovesTheFileToThePrivateDataFolder) {
  if (geteuid() != 0) {
    fs::permissions(m_root / "bin", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(ExpectFallback(m_exe, m_appData));
    return;
  }
  // Root writes anywhere: the check runs as nobody, for whom the program's
  // folder (root's, 0755) is read-only and the data folder is home.
  fs::create_directory(m_appData);
  ASSERT_EQ(chown(m_appData.c_str(), 65534, 65534), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const bool ok = setgid(65534) == 0 && setuid(65534) == 0 && ExpectFallback(m_exe, m_appData);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SettingsFolders, DataFolderFollowsXdgThenHome) {
  const char* oldXdg = std::getenv("XDG_DATA_HOME");
  const std::string savedXdg = oldXdg ? oldXdg : "";
  setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(platform::UserDataFolder(), fs::path("/srv/data"));
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(platform::UserDataFolder(), fs::path("/home/u/.local/share"));
  if (oldXdg) {
    setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  EXPECT_FALSE(platform::ExecutablePath().empty());
}

