/*
 * Moves files into place so that a finished name refers to flushed contents. LinkOrCopyFileSynced
 * tries a hard link first and falls back to CopyThrough, which fills and flushes a temporary file
 * before linking it to the target name. MakePrivateFolder prepares the destination, and SyncPath
 * flushes a file or the folder holding the new names. Reasons are built from errno, so each is
 * composed before another system call can overwrite it.
 */
#include "platform/DurableFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Loops because write may take only part of the data; an interrupted call is repeated, while a
// zero return counts as failure.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t written = ::write(fd, data, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

bool CopyThrough(const std::string& from, const std::string& to, std::string& why) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.IsValid()) return why = Errno("cannot open " + from), false;
  const size_t slash = to.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : to.substr(0, slash);
  const std::string base = slash == std::string::npos ? to : to.substr(slash + 1);
  // The temporary file sits in the target's folder because link cannot cross file systems:
  // /a/b.zip is copied to /a/.b.zip.XXXXXX, with mkstemp replacing the X's in place.
  std::string pattern = folder + "/." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  UniqueFd out(::mkstemp(name.data()));
  if (!out.IsValid()) return why = Errno("cannot create a file in " + folder), false;
  const std::string temp(name.data());
  bool ok = true;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = Errno("reading " + from + " failed");
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out.Get(), buffer.data(), static_cast<size_t>(n))) {
      why = Errno("writing " + temp + " failed");
      ok = false;
      break;
    }
  }
  if (ok && ::fsync(out.Get()) != 0) ok = false, why = Errno("flushing " + temp + " failed");
  // Closed by hand so that an error reported by close also fails the copy; an earlier reason is
  // kept.
  if (::close(out.Release()) != 0 && ok) ok = false, why = Errno("closing " + temp + " failed");
  // link, not rename: an existing target is never replaced.
  if (ok && ::link(temp.c_str(), to.c_str()) != 0) ok = false, why = Errno("cannot name " + to);
  ::unlink(temp.c_str());
  return ok;
}

}  // namespace

bool MakePrivateFolder(const std::string& path, std::string& why) {
  if (path.empty() || path[0] != '/') return why = "the folder '" + path + "' is not an absolute path", false;
  // Creates one level per slash: /a/b makes /a, then /a/b. Levels that already exist are accepted
  // and keep their mode, apart from the last.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = at == std::string::npos ? path : path.substr(0, at);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return why = Errno("cannot create " + part), false;
    }
    if (at == std::string::npos) break;
  }
  struct stat st{};
  // EEXIST above may have meant a file or a link, so the last component is examined without
  // following links.
  if (::lstat(path.c_str(), &st) != 0) return why = Errno("cannot read " + path), false;
  if (!S_ISDIR(st.st_mode)) return why = path + " is not a folder", false;
  if (st.st_uid != ::geteuid()) return why = path + " belongs to another user", false;
  // The mask includes the set-id and sticky bits, so 01700 is also brought back to 0700.
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
    return why = Errno("cannot make " + path + " private"), false;
  }
  return true;
}

bool SyncPath(const std::string& path, std::string& why) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.IsValid()) return why = Errno("cannot open " + path), false;
  if (::fsync(fd.Get()) != 0) return why = Errno("flushing " + path + " failed"), false;
  return true;
}

bool LinkOrCopyFileSynced(const std::string& from, const std::string& to, std::string& why) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (SyncPath(to, why)) return true;
    ::unlink(to.c_str());
    return false;
  }
  // Only these errors lead to a copy: different file systems, links not permitted, or too many
  // links. An existing target fails here with EEXIST.
  if (errno != EXDEV && errno != EPERM && errno != EMLINK) {
    return why = Errno("cannot move " + from + " to " + to), false;
  }
  return CopyThrough(from, to, why);
}

bool RegularFileSize(const std::string& path, uint64_t& bytes, std::string& why) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return why = Errno("cannot read " + path), false;
  if (!S_ISREG(st.st_mode)) return why = path + " is not a regular file", false;
  bytes = static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace platform
