/*
 * Opens a file by walking its path folder by folder through descriptors, then checks type and
 * owner on what was opened rather than on the name. Open fills the object only after the last
 * check, so a refusal returns an empty one with the reason in why. The device and inode numbers
 * recorded there let IsInFolder, IsSameFileAs and RemoveIfUnchanged recognise the same objects
 * later. Close gives up only the file; the folder descriptor stays, so removal can still follow.
 */
#include "platform/OwnedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

bool SameObject(const struct stat& st, dev_t device, ino_t inode) {
  return st.st_dev == device && st.st_ino == inode;
}

}  // namespace

OwnedFile OwnedFile::Open(const std::string& path, uid_t owner, std::string& why) {
  OwnedFile file;
  if (path.empty() || path[0] != '/') {
    why = "not an absolute path";
    return file;
  }
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    why = "names no file";
    return file;
  }
  // Each folder on the way is opened below the one before, refusing links,
  // so nothing can be swapped in between the checks and the use.
  UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  size_t start = 1;
  // For "/a//b/c" slash is 5: the loop opens a, skips the empty component, opens b and stops,
  // leaving c as the name. For "/c" it does not run and the folder is "/".
  while (folder.IsValid() && start < slash) {
    size_t end = path.find('/', start);
    if (end == std::string::npos || end > slash) end = slash;
    const std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      why = "runs through \"..\"";
      return file;
    }
    // openat runs before Reset replaces the parent descriptor it starts from. A failure leaves
    // folder invalid and ends the loop.
    folder.Reset(::openat(folder.Get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!folder.IsValid()) {
    why = errno == ELOOP || errno == ENOTDIR ? "runs through a link or a file" : "its folder cannot be opened";
    return file;
  }
  struct stat folderStat {};
  if (::fstat(folder.Get(), &folderStat) != 0 || folderStat.st_uid != owner) {
    why = "its folder belongs to another user";
    return file;
  }
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  UniqueFd fd(::openat(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.IsValid()) {
    why = errno == ELOOP ? "is a link" : "cannot be opened";
    return file;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "is not a regular file";
    return file;
  }
  if (st.st_uid != owner) {
    why = "belongs to another user";
    return file;
  }
  // The flag was only for the open; clearing it restores ordinary blocking reads.
  if (::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    why = "cannot be read";
    return file;
  }
  file.m_fd = std::move(fd);
  file.m_folder = std::move(folder);
  file.m_name = name;
  file.m_device = st.st_dev;
  file.m_inode = st.st_ino;
  file.m_folderDevice = folderStat.st_dev;
  file.m_folderInode = folderStat.st_ino;
  file.m_size = static_cast<uint64_t>(st.st_size);
  return file;
}

bool OwnedFile::IsInFolder(const std::string& folder) const {
  struct stat st {};
  // stat follows links, so another path leading to the same folder matches too.
  return m_folder.IsValid() && ::stat(folder.c_str(), &st) == 0 && SameObject(st, m_folderDevice, m_folderInode);
}

bool OwnedFile::IsSameFileAs(const std::string& path) const {
  struct stat st {};
  return m_fd.IsValid() && ::stat(path.c_str(), &st) == 0 && SameObject(st, m_device, m_inode);
}

long OwnedFile::Read(void* buffer, unsigned long n) {
  for (;;) {
    const ssize_t r = ::read(m_fd.Get(), buffer, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

bool OwnedFile::RemoveIfUnchanged() {
  if (!m_folder.IsValid()) return false;
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW examines the entry itself, so a link to the opened file does not pass as
  // that file.
  if (::fstatat(m_folder.Get(), m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      !SameObject(st, m_device, m_inode)) {
    return false;
  }
  return ::unlinkat(m_folder.Get(), m_name.c_str(), 0) == 0;
}

}  // namespace platform
