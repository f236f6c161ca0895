// Opening and removing a file that another process named, without being
// pointed elsewhere by links, "..", or someone else's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/OwnedFile.h"
#include "platform/FileAccess.h"
#include "platform/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

class OwnedFileTest : public testing::Test {
 protected:
  // Each test gets a fresh folder holding own/page.png with the four bytes that the size check
  // below relies on.
  void SetUp() override {
    ASSERT_TRUE(m_folder.Create(platform::TemporaryFolder(), "vexa-owned"));
    m_root = m_folder.Path();
    fs::create_directory(m_root + "/own");
    std::ofstream(m_root + "/own/page.png") << "page";
  }
  platform::ScratchFolder m_folder;
  std::string m_root;
};

TEST_F(OwnedFileTest, OpensOnlyAPlainFileOfTheOwnerReachedWithoutLinks) {
  fs::create_directory_symlink(m_root + "/own", m_root + "/dirlink");
  fs::create_symlink(m_root + "/own/page.png", m_root + "/own/filelink.png");
  ::mkfifo((m_root + "/own/fifo").c_str(), 0600);
  // Giving a file to another owner takes root, so the cases that need it are skipped for an
  // ordinary user.
  const bool root = ::geteuid() == 0;
  if (root) {
    fs::create_directory(m_root + "/theirs");
    std::ofstream(m_root + "/theirs/page.png") << "theirs";
    // Only the folder changes owner here; the file in it stays with the tester. The case is thus
    // refused for its folder, while foreign.png is refused for the file itself.
    ASSERT_EQ(::chown((m_root + "/theirs").c_str(), 65534, 65534), 0);
    std::ofstream(m_root + "/own/foreign.png") << "foreign";
    ASSERT_EQ(::chown((m_root + "/own/foreign.png").c_str(), 65534, 65534), 0);
  }
  // A doubled slash and a single dot are accepted, as they lead nowhere else. A relative path, a
  // link at any step and a .. are refused, even where they would end at the same page. The fifo
  // has no writer, so a plain blocking open for reading would hang on it.
  struct Case {
    std::string path;
    bool opens;
    bool needsRoot;
  } cases[] = {
      {m_root + "/own/page.png", true, false},
      {m_root + "//own/./page.png", true, false},
      {"own/page.png", false, false},
      {m_root + "/dirlink/page.png", false, false},
      {m_root + "/own/filelink.png", false, false},
      {m_root + "/own/../own/page.png", false, false},
      {m_root + "/own", false, false},
      {m_root + "/own/fifo", false, false},
      {m_root + "/own/missing.png", false, false},
      {m_root + "/theirs/page.png", false, true},
      {m_root + "/own/foreign.png", false, true},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;
    std::string why;
    const platform::OwnedFile file = platform::OwnedFile::Open(c.path, ::geteuid(), why);
    EXPECT_EQ(file.IsOpen(), c.opens) << c.path << ": " << why;
    // A refusal has to come with a reason, which callers can report.
    if (!c.opens) { EXPECT_FALSE(why.empty()) << c.path; }
  }
}

TEST_F(OwnedFileTest, RemovesOnlyTheFileItOpenedFromItsPinnedFolder) {
  std::string why;
  platform::OwnedFile file = platform::OwnedFile::Open(m_root + "/own/page.png", ::geteuid(), why);
  ASSERT_TRUE(file.IsOpen()) << why;
  EXPECT_EQ(file.Size(), 4u);
  EXPECT_TRUE(file.IsInFolder(m_root + "/own"));
  // The folder has to be the one that directly holds the file; a parent further up does not count.
  EXPECT_FALSE(file.IsInFolder(m_root));

  // Another file moved under the name after the open is not removed.
  std::ofstream(m_root + "/own/other.png") << "other";
  // The rename replaces the directory entry, so the name now leads to a different file while the
  // open descriptor still holds the first one.
  fs::rename(m_root + "/own/other.png", m_root + "/own/page.png");
  EXPECT_FALSE(file.RemoveIfUnchanged());
  EXPECT_TRUE(fs::exists(m_root + "/own/page.png"));

  // The folder itself moved away and a link put in its place: removal still
  // acts on the folder that was opened, never through the link.
  platform::OwnedFile again = platform::OwnedFile::Open(m_root + "/own/page.png", ::geteuid(), why);
  // This second open takes in the file that was just moved into place, so the name and the open
  // file agree again.
  ASSERT_TRUE(again.IsOpen()) << why;
  fs::create_directory(m_root + "/decoy");
  std::ofstream(m_root + "/decoy/page.png") << "decoy";
  // From here the path own/page.png leads through the link to the decoy, while the folder that was
  // opened is now called moved.
  fs::rename(m_root + "/own", m_root + "/moved");
  fs::create_directory_symlink(m_root + "/decoy", m_root + "/own");
  EXPECT_TRUE(again.RemoveIfUnchanged());
  // The page is gone from the moved folder and the decoy is still there, so removal did not look
  // the path up again.
  EXPECT_FALSE(fs::exists(m_root + "/moved/page.png"));
  EXPECT_TRUE(fs::exists(m_root + "/decoy/page.png"));
}

}  // namespace
