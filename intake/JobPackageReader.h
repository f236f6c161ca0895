#pragma once
// CJobPackageReader: reads a job package that came back from the server
// (a download), for the job forms: the ticket in "Metadata.xml" and the
// page images. The package is server input, so everything is bounded:
// the number of entries, the bytes taken from a member (a deflate bomb
// stops at the bound), the bytes a page's decoded rows would take, judged
// from its header before any of them is allocated. Members are read into memory only; their names never become
// paths. Names are found ignoring ASCII case.
//
//   CJobPackageReader package;
//   std::string why;
//   CJobTicket ticket;
//   if (!package.Open(path, why) || !package.ReadTicket(ticket, why)) log(why);
//   CPageBitmap page;
//   if (package.ReadPage("PAGE0000.PNG", page, why)) show(page);
//
// Failures return false with a reason in why (English, for the log).
// One thread at a time.
#include <minizip/unzip.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "intake/PipeProtocol.h"
#include "records/JobTicket.h"

struct CJobPackageLimits {
  // A plain zip directory holds at most this many entries.
  uint64_t entries = 65535;
  uint64_t metadataBytes = uint64_t{1} << 20;
  // What the plug-in can make: the largest page file, and the bytes of its
  // image as decoded (width x height x channels: an RGBA page takes a
  // third more than the RGB the plug-in writes).
  uint64_t pageBytes = pipe_protocol::kMaxPageFileBytes;
  uint64_t pageImageBytes = pipe_protocol::kMaxImageBytes;
};


// A decoded page: 8-bit RGB (channels 3) or RGBA (channels 4) rows, top
// first, each stride bytes.
struct CPageBitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  size_t stride = 0;
  std::vector<uint8_t> pixels;
};

class CJobPackageReader final {
 public:
  explicit CJobPackageReader(CJobPackageLimits limits = {}) : m_limits(limits) {}
  ~CJobPackageReader() { Close(); }
  CJobPackageReader(const CJobPackageReader&) = delete;
  CJobPackageReader& operator=(const CJobPackageReader&) = delete;

  bool Open(const std::string& path, std::string& why);
  void Close();
  bool IsOpen() const { return m_zip != nullptr; }

  // The whole member, at most maxBytes.
  bool ReadMember(std::string_view name, uint64_t maxBytes, std::string& bytes, std::string& why);
  // "Metadata.xml" through the XML streams.
  bool ReadTicket(CJobTicket& ticket, std::string& why);
  // A PNG member through libpng's checks.
  bool ReadPage(std::string_view name, CPageBitmap& page, std::string& why);

  const CJobPackageLimits& Limits() const { return m_limits; }

 private:
  // Finds and opens the member; on success it must be closed again.
  bool OpenMember(std::string_view name, std::string& why);

  CJobPackageLimits m_limits;
  unzFile m_zip = nullptr;
};
