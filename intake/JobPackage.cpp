#include "intake/JobPackage.h"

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

bool CJobPackage::AddFile(const std::string& entryName, platform::OwnedFile& file) {
  basic_zipfilebuf<char> entry;
  if (!entry.open(m_zip, entryName)) return false;
  std::vector<char> chunk(65536);
  for (;;) {
    const long n = file.Read(chunk.data(), chunk.size());
    if (n <= 0) break;
    entry.sputn(chunk.data(), n);
  }
  entry.close();
  return true;
}

bool CJobPackage::Close() {
  if (!m_zip) return false;
  const bool ok = zipClose(m_zip, nullptr) == ZIP_OK;
  m_zip = nullptr;
  return ok;
}
