#pragma once
// Copies of build outputs that a test runs as another account (the spooler's
// user, a test account). The build tree may sit below a folder only its
// owner can enter (a clone in a 0700 folder), so such a program is copied
// into a scratch folder every account can traverse; the folder goes with
// the object.
//
//   ReachableCopy bin({VEXA_FILTER_FILE, VEXA_PLUGIN_FILE});
//   run_as_lp(bin.Path(VEXA_FILTER_FILE));
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

class ReachableCopy final {
 public:
  explicit ReachableCopy(std::initializer_list<const char*> files) {
    char pattern[] = "/tmp/vexa-bin-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    m_folder = pattern;
    std::error_code ec;
    std::filesystem::permissions(m_folder, std::filesystem::perms(0755), ec);
    for (const char* file : files) {
      const std::filesystem::path to = m_folder / std::filesystem::path(file).filename();
      std::filesystem::copy_file(file, to, std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) {
        m_ok = false;
        continue;
      }
      std::filesystem::permissions(to, std::filesystem::perms(0755), ec);
    }
  }
  ~ReachableCopy() {
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
  }
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;

  // False when a file could not be copied.
  bool IsMade() const { return m_ok && !m_folder.empty(); }
  // The copy of a file given to the constructor.
  std::string Path(const std::string& original) const {
    return (m_folder / std::filesystem::path(original).filename()).string();
  }

 private:
  std::filesystem::path m_folder;
  bool m_ok = true;
};
