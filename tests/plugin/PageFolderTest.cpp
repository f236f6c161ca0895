// The page folder and the access-list entries that let the daemon's user
// read and delete the spooler's page files.
#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/FileAccess.h"

namespace {

namespace fs = std::filesystem;

// Entries are separated by commas, so a test can append one and parse the text again. A list that
// cannot be read gives an empty string, in which no expected entry is found.
std::string AclText(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (!acl) return "";
  char* text = acl_to_any_text(acl, nullptr, ',', 0);
  std::string result = text ? text : "";
  acl_free(text);
  acl_free(acl);
  return result;
}

class PageFolder : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the chosen name in place of the X characters.
    char pattern[] = "/tmp/vexa-folder-XXXXXX";
    m_parent = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(m_parent); }
  std::string m_parent;
};

TEST_F(PageFolder, IsAPrivateFolderOfOurOwnAndNeverSomeoneElsesEntry) {
  std::string folder;
  ASSERT_TRUE(platform::MakePrivateFolder(m_parent, "VexuUni", folder));
  EXPECT_EQ(folder, m_parent + "/VexuUni." + std::to_string(::geteuid()));
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string again;
  // A second call accepts the folder left by the first and returns the same path.
  ASSERT_TRUE(platform::MakePrivateFolder(m_parent, "VexuUni", again));
  EXPECT_EQ(again, folder);

  // A link planted under the fixed name is not followed.
  fs::remove(folder);
  // The target is a real directory, so a check that followed links would take it for a usable
  // folder.
  fs::create_directory_symlink("/etc", folder);
  std::string instead;
  ASSERT_TRUE(platform::MakePrivateFolder(m_parent, "VexuUni", instead));
  EXPECT_NE(instead, folder);
  EXPECT_FALSE(fs::is_symlink(instead));
}

TEST_F(PageFolder, GrantsReadAndDeleteToOneUser) {
  std::string folder;
  ASSERT_TRUE(platform::MakePrivateFolder(m_parent, "VexuUni", folder));
  const std::string file = folder + "/1A2B.TMP";
  std::ofstream(file) << "png";
  const uid_t daemon = 4242;
  // Deleting a file needs write and search permission on its folder, not on the file, so the
  // folder gets rwx and the file only r--.
  ASSERT_TRUE(platform::GrantUserAccess(folder, daemon, true));
  ASSERT_TRUE(platform::GrantUserAccess(file, daemon, false));
  ASSERT_TRUE(platform::GrantUserAccess(file, daemon, false)) << "a second grant replaces the first";
  EXPECT_NE(AclText(folder).find("user:4242:rwx"), std::string::npos) << AclText(folder);
  const std::string fileAcl = AclText(file);
  EXPECT_NE(fileAcl.find("user:4242:r--"), std::string::npos) << fileAcl;
  // Searches on from just behind the first entry; finding nothing shows that the second grant
  // added no duplicate.
  EXPECT_EQ(fileAcl.find("user:4242:", fileAcl.find("user:4242:") + 1), std::string::npos) << fileAcl;
  EXPECT_FALSE(platform::GrantUserAccess(m_parent + "/missing", daemon, false));
}

TEST_F(PageFolder, OwnFolderStaysInUseWithTheGrantsWeMadeButNotWithOthers) {
  struct Case {
    const char* what;
    const char* extraAcl;  // added to the folder after our own grant
    bool reused;
  } cases[] = {
      {"our grant to the daemon's user", nullptr, true},
      {"a second user's grant", "u:4343:rwx", true},
      {"a grant to a group", "g:4444:rx", false},
      {"the owning group", "g::r-x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder;
    ASSERT_TRUE(platform::MakePrivateFolder(m_parent, "VexuUni", folder));
    // With a named user in the list, the mode's group bits show the mask, here rwx, although the
    // owning group has no access. Mode bits alone therefore cannot tell the reused cases from the
    // refused ones.
    ASSERT_TRUE(platform::GrantUserAccess(folder, 4242, true));
    if (c.extraAcl) {
      std::string text = AclText(folder) + "," + c.extraAcl;
      // A list may hold only one owning-group entry, so the existing one, 11 characters with its
      // comma, is cut before the changed one counts.
      if (std::string(c.extraAcl).rfind("g::", 0) == 0) text.replace(text.find("group::---,"), 11, "");
      acl_t acl = acl_from_text(text.c_str());
      ASSERT_NE(acl, nullptr) << text;
      EXPECT_EQ(acl_calc_mask(&acl), 0);
      EXPECT_EQ(acl_set_file(folder.c_str(), ACL_TYPE_ACCESS, acl), 0) << text;
      acl_free(acl);
    }
    std::string again;
    ASSERT_TRUE(platform::MakePrivateFolder(m_parent, "VexuUni", again));
    // A refused folder is not an error: the call still succeeds, but with another path.
    EXPECT_EQ(again == folder, c.reused) << again;
    // Clears both folders a case may have made; the parent is recreated under the same path for
    // the next case and for TearDown.
    fs::remove_all(m_parent);
    fs::create_directory(m_parent);
  }
}

}  // namespace
