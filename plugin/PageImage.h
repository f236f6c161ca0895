#pragma once
// CPageImage: the picture of the sheet being printed. Prepare sizes it from
// the job's DEVMODE (24-bit RGB for colour jobs, 8-bit grey otherwise) in an
// anonymous shared mapping that is kept and reused from page to page while
// large enough; PutBand copies (or converts to grey) each band the driver
// renders; Finish writes the page as a PNG file and closes the page.
//
//   CPageImage page;
//   if (page.Prepare(devmode)) {
//     page.PutBand(bits, header, params);   // any number of times
//     std::string path = page.Finish(folder);
//   }
//
// A prepared page starts all white, so a region that receives no band is
// white rather than black or the previous page's pixels.
//
// Thread safety: none; one thread at a time uses a page image (the driver's
// while it draws, then one encoder's while it writes the file). Prepare
// returns false (and the page stays closed) when the size is unusable or no
// memory can be had; a PNG that cannot be written leaves the file missing or
// incomplete, reported on standard error.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PrinterDriver.h"
#include "platform/SharedMapping.h"

// How the PNG is compressed. Standard is libpng's defaults (zlib's default
// level, adaptive row filters); Fast trades file size for a quicker encode:
// zlib level 1, and through libpng the Sub row filter for every row.
enum class PngSpeed { kStandard, kFast };

class CDeflateWorkers;

class CPageImage final {
 public:
  CPageImage() = default;
  CPageImage(const CPageImage&) = delete;
  CPageImage& operator=(const CPageImage&) = delete;

  // Only when no page is open; otherwise false and nothing changes.
  bool Prepare(const DEVMODEW& devmode);
  // Ignored while no page is open.
  void PutBand(const uint8_t* bits, const BITMAPINFOHEADER& header, const IPPARAMS& parameters);
  // Writes the open page as folder/"%X.TMP" (from the tick count) and closes
  // it; returns the path. An empty folder means there is nowhere to write:
  // the page is closed without a file.
  std::string Finish(const std::string& folder);
  // The PNG of the open page; false when it could not be written whole,
  // or when *stop turned true on the way (checked between rows or blocks).
  // Without workers libpng writes it, row by row on this thread (the
  // reference bytes); with them the rows are compressed in blocks on the
  // workers and this thread (CPngBlockEncoder), to the same pixels, the
  // same filters and nearly the same size.
  bool WritePng(const std::string& path, PngSpeed speed = PngSpeed::kStandard,
                const std::atomic<bool>* stop = nullptr, CDeflateWorkers* workers = nullptr) const;
  // The same into the file open on fd, from its current offset (fd stays
  // open). After a failed write errno says why.
  bool WritePng(int fd, PngSpeed speed, const std::atomic<bool>* stop, CDeflateWorkers* workers) const;
  // Closes the open page without writing it.
  void Close();
  // Paints the open page white again once it is written, so that the next
  // Prepare of a page this size need not: an encoder does it, not the
  // driver's thread (which prepares pages under the pipeline's lock).
  void Whiten();
  // The bytes Prepare needs for a DEVMODE; 0 when it would refuse it.
  static uint64_t BytesFor(const DEVMODEW& devmode);
  // The name Finish gives a page file: "%X.TMP" from the low 16 bits of n.
  static std::string FileName(const std::string& folder, uint32_t n);
  // Closes the page and the mapping, as at unload.
  void Teardown();

  bool IsOpen() const { return !m_rows.empty(); }
  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }
  uint32_t BitsPerPixel() const { return m_bitsPerPixel; }
  uint32_t ColourType() const { return m_colourType; }
  uint32_t XPixelsPerMetre() const { return m_xPixelsPerMetre; }
  uint32_t YPixelsPerMetre() const { return m_yPixelsPerMetre; }
  uint32_t Stride() const { return m_stride; }
  uint64_t MappingSize() const { return m_mapping.Size(); }
  // How many mappings this page image has created, to see reuse from outside.
  uint32_t MappingsCreated() const { return m_mappingsCreated; }
  const uint8_t* Row(int32_t i) const { return m_rows[static_cast<size_t>(i)]; }

 private:
  int32_t m_width = 0;
  int32_t m_height = 0;
  uint32_t m_bitsPerPixel = 24;
  uint32_t m_colourType = 2;
  uint32_t m_xPixelsPerMetre = 0;
  uint32_t m_yPixelsPerMetre = 0;
  uint32_t m_stride = 0;
  platform::SharedMapping m_mapping;
  platform::MappedView m_view;
  uint32_t m_mappingsCreated = 0;
  uint64_t m_whiteBytes = 0;     // leading bytes of the mapping known to be white
  std::vector<uint8_t*> m_rows;  // empty: no page open
};
