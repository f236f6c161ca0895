#include "platform/OwnedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

OwnedFile OwnedFile::Open(const std::string& path, uid_t owner) {
  OwnedFile file;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.IsValid()) return file;
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner) return file;
  // O_NONBLOCK only kept a FIFO from blocking the open; reads are ordinary.
  fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  file.m_fd = std::move(fd);
  file.m_path = path;
  file.m_device = st.st_dev;
  file.m_inode = st.st_ino;
  return file;
}

long OwnedFile::Read(void* buffer, unsigned long n) {
  for (;;) {
    const ssize_t r = ::read(m_fd.Get(), buffer, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

bool OwnedFile::RemoveIfUnchanged() {
  if (m_path.empty()) return false;
  struct stat st {};
  if (lstat(m_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != m_device || st.st_ino != m_inode) {
    return false;
  }
  return ::unlink(m_path.c_str()) == 0;
}

}  // namespace platform
