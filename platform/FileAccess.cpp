#include "platform/FileAccess.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// RAII for acl_t.
struct AclHolder {
  acl_t acl = nullptr;
  ~AclHolder() {
    if (acl) acl_free(acl);
  }
};

// Once we have granted a user access, the group bits of the mode show the
// ACL mask; the folder is still private when the only grants are named
// users' (ours) and the owning group and others have nothing.
bool HasOnlyUserGrants(int fd) {
  AclHolder holder;
  holder.acl = acl_get_fd(fd);
  if (!holder.acl) return false;
  acl_entry_t e = nullptr;
  for (int id = ACL_FIRST_ENTRY; acl_get_entry(holder.acl, id, &e) == 1; id = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t permissions;
    if (acl_get_tag_type(e, &tag) != 0 || acl_get_permset(e, &permissions) != 0) return false;
    const bool granted = acl_get_perm(permissions, ACL_READ) == 1 || acl_get_perm(permissions, ACL_WRITE) == 1 ||
                         acl_get_perm(permissions, ACL_EXECUTE) == 1;
    if ((tag == ACL_GROUP_OBJ || tag == ACL_OTHER || tag == ACL_GROUP) && granted) return false;
  }
  return true;
}

bool IsOwnPrivateFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool own = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                   (st.st_mode & 07) == 0 && ((st.st_mode & 070) == 0 || HasOnlyUserGrants(fd));
  ::close(fd);
  return own;
}

// Fallback folders (NAME.XXXXXX) of earlier runs that hold nothing any more;
// rmdir removes only empty ones, and only our own are tried.
void RemoveEmptyLeftovers(const std::string& parent, const std::string& name) {
  DIR* dir = ::opendir(parent.c_str());
  if (!dir) return;
  const std::string prefix = name + ".";
  const std::string ownSuffix = std::to_string(::geteuid());
  while (dirent* entry = ::readdir(dir)) {
    const std::string entryName = entry->d_name;
    if (entryName.size() != prefix.size() + 6 || entryName.compare(0, prefix.size(), prefix) != 0 ||
        entryName.substr(prefix.size()) == ownSuffix) {
      continue;
    }
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      ::unlinkat(::dirfd(dir), entry->d_name, AT_REMOVEDIR);  // fails, as it should, when not empty
    }
  }
  ::closedir(dir);
}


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
      RemoveEmptyLeftovers(parent, name);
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
