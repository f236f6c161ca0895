#pragma once
// CJobPackage: the zip archive of one print job being written: page images
// as "PAGE%04d.PNG" entries, then "Metadata.xml". Each entry is deflated at
// the default level and stamped with the local time it was added.
//
//   auto package = CJobPackage::Create(platform::TemporaryFolder());
//   package->AddPage("PAGE0000.PNG", pageFd, size, why);
//   package->Close();                  // central directory; the file stays
//
// The file is created by the system under a unique name; the package never
// deletes it. One thread at a time (the pipe server's worker).
#include <cstdint>
#include <memory>
#include <string>

#include "intake/ZipFileBuf.h"

class CJobPackage final {
 public:
  // Null when the temporary file or the archive cannot be created.
  static std::unique_ptr<CJobPackage> Create(const std::string& folder);
  ~CJobPackage();
  CJobPackage(const CJobPackage&) = delete;
  CJobPackage& operator=(const CJobPackage&) = delete;

  const std::string& GetPath() const { return m_path; }
  zipFile GetZip() const { return m_zip; }

  // Copies the size bytes of the file open on fd (read from its start,
  // whatever its file offset) into a new entry in 65,536-byte chunks. False,
  // with the reason in why, when the entry could not be started, a read of
  // the file failed or ended short of size, or writing or closing the entry
  // failed: then the entry is not whole and the package is no longer fit to
  // be uploaded.
  bool AddPage(const std::string& entryName, int fd, uint64_t size, std::string& why);
  // Finishes the archive; false when writing its directory failed.
  bool Close();

 private:
  CJobPackage(std::string path, zipFile zip) : m_path(std::move(path)), m_zip(zip) {}

  std::string m_path;
  zipFile m_zip;
};
