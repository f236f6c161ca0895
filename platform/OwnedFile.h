#pragma once
// Opening a file named by another process for reading and removing it
// afterwards, without letting that process point us elsewhere. The path is
// resolved one component at a time from "/" without following any link
// (so a link swapped in mid-way cannot redirect us); the folder that holds
// the file is kept open and must belong to the given user, the file must be
// a regular file of that user, and removal unlinks the name in that pinned
// folder only while it still names the very file that was opened.
//
//   std::string why;
//   platform::OwnedFile page = platform::OwnedFile::Open(path, peerUid, why);
//   if (!page.IsOpen()) log(why);
//   ... page.Read(...) ...; page.RemoveIfUnchanged();
//
// One thread at a time per object.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/UniqueFd.h"

namespace platform {

class OwnedFile final {
 public:
  // Empty (IsOpen false, why says what was wrong) when the path is not
  // absolute, runs through a link or "..", is missing, is not a regular
  // file, or the file or its folder belongs to someone else.
  static OwnedFile Open(const std::string& path, uid_t owner, std::string& why);

  bool IsOpen() const { return m_fd.IsValid(); }
  int Fd() const { return m_fd.Get(); }
  // The file's size when it was opened.
  uint64_t Size() const { return m_size; }
  // True when the file's folder is the folder at this path (or the file is
  // the file at this path): lets a caller keep its own files out of reach.
  bool IsInFolder(const std::string& folder) const;
  bool IsSameFileAs(const std::string& path) const;
  // Up to n bytes: count, 0 at the end, -1 on error.
  long Read(void* buffer, unsigned long n);
  // Removes the name in the pinned folder if it still names the opened file.
  bool RemoveIfUnchanged();
  void Close() { m_fd.Reset(); }

 private:
  UniqueFd m_fd;
  UniqueFd m_folder;
  std::string m_name;
  dev_t m_device = 0;
  ino_t m_inode = 0;
  dev_t m_folderDevice = 0;
  ino_t m_folderInode = 0;
  uint64_t m_size = 0;
};

}  // namespace platform
