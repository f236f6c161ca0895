/*
 * Writes a job's zip archive through minizip: Create makes the file, AddPage streams one page into
 * one entry, and Close writes the central directory. Close clears m_zip, so AddPage has to come
 * before it, and the destructor's own call then does nothing.
 */
#include "intake/JobPackage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/SealedFile.h"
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

bool CJobPackage::AddPage(const std::string& entryName, int fd, uint64_t size, std::string& why) {
  basic_zipfilebuf<char> entry;
  if (!entry.open(m_zip, entryName, nullptr, kPageDeflate)) {
    why = "the package refused a new entry";
    return false;
  }
  std::vector<char> chunk(65536);
  // Advances by what was really read, so a short read is simply continued. A size of 100,000 takes
  // chunks of 65,536 and 34,464 bytes when reads are full.
  for (uint64_t copied = 0; copied < size;) {
    const uint64_t want = std::min<uint64_t>(chunk.size(), size - copied);
    const long n = platform::ReadAt(fd, chunk.data(), static_cast<unsigned long>(want), copied);
    // want is at least 1 here, so 0 can only mean that the file ended before size.
    if (n <= 0) {
      why = n < 0 ? std::string("reading the page failed: ") + std::strerror(errno)
                  : "the page ended " + std::to_string(size - copied) + " bytes short of its size";
      entry.close();
      return false;
    }
    copied += static_cast<uint64_t>(n);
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
  // A second call returns false without touching the archive, so only the first result tells
  // whether it was finished.
  if (!m_zip) return false;
  const bool ok = zipClose(m_zip, nullptr) == ZIP_OK;
  m_zip = nullptr;
  return ok;
}
