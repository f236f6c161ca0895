#include "platform/FileAccess.h"

#include <acl/libacl.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

namespace {

bool IsOwnPrivateFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// RAII for acl_t.
struct AclHolder {
  acl_t acl = nullptr;
  ~AclHolder() {
    if (acl) acl_free(acl);
  }
};

}  // namespace

std::string TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) return tmp;
  return "/tmp";
}

bool MakePrivateFolder(const std::string& parent, const std::string& name, std::string& folder) {
  const std::string fixed = parent + "/" + name + "." + std::to_string(::geteuid());
  if (::mkdir(fixed.c_str(), 0700) == 0 || errno == EEXIST) {
    if (IsOwnPrivateFolder(fixed)) {
      folder = fixed;
      return true;
    }
  }
  std::string pattern = parent + "/" + name + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return false;
  folder = buffer.data();
  return true;
}

bool GrantUserAccess(const std::string& path, uid_t uid, bool isFolder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  AclHolder holder;
  holder.acl = acl_get_fd(fd);
  bool ok = holder.acl != nullptr;
  acl_entry_t entry = nullptr;
  if (ok) {
    // Reuse the user's entry when there is one, so repeated grants do not pile up.
    acl_entry_t e = nullptr;
    for (int id = ACL_FIRST_ENTRY; acl_get_entry(holder.acl, id, &e) == 1; id = ACL_NEXT_ENTRY) {
      acl_tag_t tag;
      if (acl_get_tag_type(e, &tag) == 0 && tag == ACL_USER) {
        auto* q = static_cast<uid_t*>(acl_get_qualifier(e));
        const bool same = q && *q == uid;
        if (q) acl_free(q);
        if (same) {
          entry = e;
          break;
        }
      }
    }
    if (!entry) {
      ok = acl_create_entry(&holder.acl, &entry) == 0 && acl_set_tag_type(entry, ACL_USER) == 0 &&
           acl_set_qualifier(entry, &uid) == 0;
    }
  }
  acl_permset_t permissions = nullptr;
  if (ok) {
    ok = acl_get_permset(entry, &permissions) == 0 && acl_clear_perms(permissions) == 0 &&
         acl_add_perm(permissions, ACL_READ) == 0 &&
         (!isFolder || (acl_add_perm(permissions, ACL_WRITE) == 0 && acl_add_perm(permissions, ACL_EXECUTE) == 0)) &&
         acl_set_permset(entry, permissions) == 0;
  }
  // The mask caps named entries; recompute it so the new entry takes effect.
  if (ok) ok = acl_calc_mask(&holder.acl) == 0 && acl_set_fd(fd, holder.acl) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

}  // namespace platform
