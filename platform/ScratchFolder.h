#pragma once
// ScratchFolder: a fresh folder that only the calling user can enter (0700),
// made by the system under a parent folder so that no other process can
// have prepared it, and removed with everything in it when the object goes
// (or when Remove is called).
//
//   platform::ScratchFolder folder;
//   if (!folder.Create(platform::TemporaryFolder(), "vexa-update")) return false;
//   const std::string file = platform::CreateUniqueTempFile(folder.Path());
//
// Not shared between threads.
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
  const std::string& Path() const { return m_path; }
  // Removes the folder and its content now; true when nothing is left.
  bool Remove();

 private:
  std::string m_path;
};

}  // namespace platform
