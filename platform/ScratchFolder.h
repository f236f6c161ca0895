#pragma once
// ScratchFolder: a fresh folder that only the calling user can enter (0700),
// made by the system under a parent folder so that no other process can
// have prepared it, and removed with everything in it when the object goes
// (unless released to a new owner).
//
//   platform::ScratchFolder folder;
//   if (!folder.Create(platform::TemporaryFolder(), "vexa-update")) return false;
//   std::string file;
//   if (!folder.CreateFile(".run", bytes, size, 0700, file)) return false;
//
// Not shared between threads.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

class ScratchFolder final {
 public:
  ScratchFolder() = default;
  ~ScratchFolder() { Remove(); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // parent/PREFIX-XXXXXX, mode 0700. False (and no folder) on failure.
  bool Create(const std::string& parent, const std::string& prefix);
  // A new file XXXXXX<suffix> in the folder holding exactly the given bytes,
  // with the given mode; false, and no file left, when any write or the
  // close fails.
  bool CreateFile(const std::string& suffix, const void* data, size_t size, mode_t mode, std::string& path);
  // A new empty file XXXXXX<suffix> (mode 0600) for someone else to fill.
  bool CreateEmptyFile(const std::string& suffix, std::string& path);

  const std::string& Path() const { return m_path; }
  bool IsValid() const { return !m_path.empty(); }
  // Removes the folder and its content now; true when nothing is left.
  bool Remove();
  // Gives up ownership: the folder stays; the path is returned.
  std::string Release();

 private:
  std::string m_path;
};

}  // namespace platform
