#pragma once
// CJobPackage: the zip archive of one print job being written: page images
// as "PAGE%04d.PNG" entries, then "Metadata.xml". Every entry is a deflate
// entry stamped with the local time it was added; the metadata is deflated
// at zlib's default level, the pages at level 0 (kPageDeflate says why), so
// that a job is stored as fast as its disk takes it.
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
  // A page is a PNG, its pixels already deflated: on real page images zlib's
  // default level gains 1.3 % at 40 MB/s, Huffman coding alone 0.2 % at
  // 115 MB/s, level 0 (deflate's stored blocks) nothing at disk speed.
  static constexpr basic_zipfilebuf<char>::Deflate kPageDeflate{0, Z_DEFAULT_STRATEGY};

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
