#pragma once
// Job packages made by tests: a zip with the entries they name, a ticket as
// the job assembly writes it, and small PNG page images made by hand (so a
// test can also announce dimensions no real image has).
//
//   CTestPackage package;
//   package.Add("Metadata.xml", TicketXml(ticket));
//   package.Add("PAGE0000.PNG", MakePng(40, 30));
//   ASSERT_TRUE(package.Write(path));
#include <minizip/zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "records/JobTicket.h"
#include "serialization/XmlOstream.h"

class CTestPackage {
 public:
  void Add(std::string name, std::string bytes) { m_entries.emplace_back(std::move(name), std::move(bytes)); }
  bool Write(const std::string& path) const {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    bool ok = true;
    for (const auto& [name, bytes] : m_entries) {
      zip_fileinfo info{};
      ok = ok && zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       Z_DEFAULT_COMPRESSION, 1) == ZIP_OK;
      ok = ok && zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
      ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
  }

 private:
  std::vector<std::pair<std::string, std::string>> m_entries;
};

// The ticket as "Metadata.xml" text, as the job assembly writes it.
inline std::string TicketXml(const CJobTicket& ticket) {
  COstreamOnXml xml(u"Metadata");
  WriteMembers(ticket, xml);
  xml.GetDocument().AddDeclaration();
  return Utf16ToUtf8(xml.GetDocument().ToText());
}

// A ticket with pages "PAGE0000.PNG"...
inline CJobTicket MakeTicket(const std::u16string& docName, int pages) {
  CJobTicket ticket;
  ticket.DocName = docName;
  for (int i = 0; i < pages; ++i) {
    CFixedPage page;
    char name[32];
    std::snprintf(name, sizeof(name), "PAGE%04d.PNG", i);
    page.Filename = Utf8ToUtf16(name);
    page.FormName = u"A4";
    ticket.FixedPages.Add(page);
  }
  ticket.TotalPages = pages;
  return ticket;
}

inline void PutBigEndian(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

inline void PutChunk(std::string& png, const char* type, const std::string& data) {
  PutBigEndian(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  PutBigEndian(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

// An 8-bit RGB image of width x height in one colour; with pixels false
// only the signature and the header (an image that announces its size).
inline std::string MakePng(uint32_t width, uint32_t height, bool pixels = true, uint8_t r = 40, uint8_t g = 120,
                           uint8_t b = 200) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  PutBigEndian(ihdr, width);
  PutBigEndian(ihdr, height);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  PutChunk(png, "IHDR", ihdr);
  if (!pixels) {
    // A data chunk that inflates to nothing useful: the size is all there is.
    PutChunk(png, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    PutChunk(png, "IEND", "");
    return png;
  }
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');
    for (uint32_t x = 0; x < width; ++x) {
      // A darker frame, so that a scaled page shows its edges.
      const bool edge = x < 2 || y < 2 || x + 2 >= width || y + 2 >= height;
      raw.push_back(static_cast<char>(edge ? 0 : r));
      raw.push_back(static_cast<char>(edge ? 0 : g));
      raw.push_back(static_cast<char>(edge ? 0 : b));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return {};
  }
  packed.resize(size);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", "");
  return png;
}
