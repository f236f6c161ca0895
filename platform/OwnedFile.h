#pragma once
// Opening a file named by another process for reading and removing it
// afterwards, without letting that process point us elsewhere: the path is
// opened without following a final symbolic link, must be a regular file
// owned by the given user, and is removed only while it still names the
// very file that was opened.
#include <sys/types.h>

#include <string>

#include "platform/UniqueFd.h"

namespace platform {

class OwnedFile final {
 public:
  // Empty (IsOpen false) when the path is missing, a link, not a regular
  // file, or owned by someone else.
  static OwnedFile Open(const std::string& path, uid_t owner);

  bool IsOpen() const { return m_fd.IsValid(); }
  int Fd() const { return m_fd.Get(); }
  // Up to n bytes: count, 0 at the end, -1 on error.
  long Read(void* buffer, unsigned long n);
  // Removes the path if it still names the opened file.
  bool RemoveIfUnchanged();
  void Close() { m_fd.Reset(); }

 private:
  UniqueFd m_fd;
  std::string m_path;
  dev_t m_device = 0;
  ino_t m_inode = 0;
};

}  // namespace platform
