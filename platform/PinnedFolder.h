#pragma once
// PinnedFolder: a folder opened once and then used through its descriptor,
// so that listing, reading and deleting its files all act on the same
// folder even if its name is replaced meanwhile. Links are never followed:
// neither the folder's last component nor its files'.
//
//   platform::PinnedFolder folder = platform::PinnedFolder::Open(path);
//   if (folder.IsOpen() && folder.IsPrivateTo(getuid()))
//     for (const std::string& name : folder.Names()) ...
//
// Also the two ways a private folder comes to be: made under a fixed name
// (kept when it already exists) or under a fresh unique one.
//
// Not shared between threads; failures return false or empty values and
// say why where a caller logs it.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

class PinnedFolder final {
 public:
  PinnedFolder() = default;
  PinnedFolder(PinnedFolder&&) noexcept = default;
  PinnedFolder& operator=(PinnedFolder&&) noexcept = default;

  // Empty when path is not a folder (or a link to one) or cannot be opened.
  static PinnedFolder Open(const std::string& path);

  bool IsOpen() const { return m_fd.IsValid(); }
  // Owned by uid and closed to group and others.
  bool IsPrivateTo(uid_t uid) const;
  // Names of the entries, without "." and "..".
  std::vector<std::string> Names() const;
  // A regular file of the folder owned by uid: its size and up to count
  // leading bytes. False for anything else.
  bool ReadFileHead(const std::string& name, uid_t uid, size_t count, uint64_t& size, std::string& head) const;
  // Deletes the file name of this folder; why says the cause on failure.
  bool RemoveFile(const std::string& name, std::string& why) const;

 private:
  UniqueFd m_fd;
};

// Makes path with mode 0700; an existing entry of that name is no error
// (the caller checks what it is). why says the cause on failure.
bool MakeFolder(const std::string& path, std::string& why);
// prefix + six unique characters, made with mode 0700; empty on failure.
std::string MakeUniqueFolder(const std::string& prefix);

}  // namespace platform
