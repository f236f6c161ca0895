// The package folder: made private, replaced when someone else holds its
// name, and only the packages of an earlier run removed from it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/PackageFolder.h"

namespace fs = std::filesystem;

namespace {

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/vexa-packages-test-XXXXXX";
    if (mkdtemp(pattern)) m_path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  out.close();
  ASSERT_TRUE(out.good()) << path;
}

const std::string kZip = std::string("PK\3\4", 4) + "rest of an archive";

TEST(PackageFolder, OnlyLeftoverPackagesAreRemoved) {
  Scratch scratch;
  const fs::path dir = scratch.Path();
  struct Case {
    const char* name;
    std::string bytes;
    bool removed;
  } cases[] = {
      {"abc123.tmp", kZip, true},            // a package being written or closed
      {"Def456.tmp", "", true},              // made, never written
      {"ghi789.tmp", "some text", false},    // not an archive
      {"notes.txt", kZip, false},            // not a package name
      {"abc12.tmp", kZip, false},            // one letter short
      {"abc1234.tmp", kZip, false},          // one letter long
      {"ab-123.tmp", kZip, false},           // not what the writer makes
  };
  for (const Case& c : cases) Write(dir / c.name, c.bytes);
  // A link with a package's name and a folder are never followed or taken.
  const fs::path outside = dir.parent_path() / (dir.filename().string() + ".target");
  Write(outside, kZip);
  fs::create_symlink(outside, dir / "lnk123.tmp");
  fs::create_directory(dir / "dir123.tmp");

  EXPECT_EQ(host::RemoveLeftoverPackages(dir.string()), 2);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(dir / "lnk123.tmp"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_directory(dir / "dir123.tmp"));
  fs::remove(outside);
  EXPECT_EQ(host::RemoveLeftoverPackages((dir / "absent").string()), -1);
}

TEST(PackageFolder, IsPrivateAndNotTakenFromSomeoneElse) {
  Scratch scratch;
  const uid_t uid = geteuid();
  const std::string own = host::PreparePackageFolder(scratch.Path().string(), uid);
  EXPECT_EQ(own, (scratch.Path() / ("vexa-packages." + std::to_string(uid))).string());
  struct stat st {};
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The same folder again on the next start.
  EXPECT_EQ(host::PreparePackageFolder(scratch.Path().string(), uid), own);

  // A name held by an open folder or a link: a fresh private folder instead.
  for (int variant = 0; variant < 2; ++variant) {
    Scratch other;
    const fs::path held = other.Path() / ("vexa-packages." + std::to_string(uid));
    if (variant == 0) {
      fs::create_directory(held);
      fs::permissions(held, fs::perms::all);
    } else {
      fs::create_symlink(scratch.Path(), held);
    }
    const std::string chosen = host::PreparePackageFolder(other.Path().string(), uid);
    ASSERT_FALSE(chosen.empty());
    EXPECT_NE(chosen, held.string());
    ASSERT_EQ(lstat(chosen.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

}  // namespace
