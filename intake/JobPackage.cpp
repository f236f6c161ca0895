#include "intake/JobPackage.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/TempFile.h"

std::unique_ptr<CJobPackage> CJobPackage::Create(const std::string& folder) {
  std::string path = platform::CreateUniqueTempFile(folder);
  if (path.empty()) return nullptr;
  // APPEND_STATUS_CREATE replaces the empty file the system made for us.
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return nullptr;
  return std::unique_ptr<CJobPackage>(new CJobPackage(std::move(path), zip));
}

CJobPackage::~CJobPackage() { Close(); }

bool CJobPackage::AddFile(const std::string& entryName, platform::OwnedFile& file, uint64_t maxBytes,
                          std::string& why) {
  basic_zipfilebuf<char> entry;
  if (!entry.open(m_zip, entryName)) {
    why = "the package refused a new entry";
    return false;
  }
  std::vector<char> chunk(65536);
  uint64_t copied = 0;
  for (;;) {
    const long n = file.Read(chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0) {
      why = std::string("reading the page file failed: ") + std::strerror(errno);
      entry.close();
      return false;
    }
    copied += static_cast<uint64_t>(n);
    if (copied > maxBytes) {
      why = "the page file grew past the largest page image while it was read";
      entry.close();
      return false;
    }
    if (entry.sputn(chunk.data(), n) != n) {
      why = "writing the package failed (is its disk full?)";
      entry.close();
      return false;
    }
  }
  if (!entry.close()) {
    why = "finishing the entry failed (is the disk full?)";
    return false;
  }
  return true;
}

bool CJobPackage::Close() {
  if (!m_zip) return false;
  const bool ok = zipClose(m_zip, nullptr) == ZIP_OK;
  m_zip = nullptr;
  return ok;
}
