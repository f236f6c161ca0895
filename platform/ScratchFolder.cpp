/*
 * Makes and deletes a uniquely named folder; m_path is the only state, and empty means nothing to
 * remove.
 */
#include "platform/ScratchFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

bool ScratchFolder::Create(const std::string& parent, const std::string& prefix) {
  // An earlier folder goes first, since m_path can hold only one.
  Remove();
  std::string pattern = parent + "/" + prefix + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes the folder 0700 whatever the umask.
  if (!::mkdtemp(name.data())) return false;
  m_path.assign(name.data());
  return true;
}

bool ScratchFolder::Remove() {
  if (m_path.empty()) return true;
  std::error_code error;
  std::filesystem::remove_all(m_path, error);
  // Forgotten even after an error, so removal is not tried again.
  m_path.clear();
  return !error;
}

}  // namespace platform
