#include "plugin/PageImage.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "intake/PipeProtocol.h"
#include "platform/FileStream.h"
#include "platform/Tick.h"
#include "platform/UniqueFd.h"
#include "plugin/PngBlockEncoder.h"

namespace {

// A colour A0 sheet at 600 dpi is about 420 MB; anything past this is a
// broken DEVMODE, not a page.
constexpr int64_t kMaxImageBytes = static_cast<int64_t>(pipe_protocol::kMaxImageBytes);

int32_t CeilDiv254(int32_t v) { return (v + 253) / 254; }

void PngMessage(png_structp, png_const_charp message) { std::fprintf(stderr, "DEBUG: libpng: %s\n", message); }

void PngError(png_structp png, png_const_charp message) {
  PngMessage(png, message);
  png_longjmp(png, 1);
}

struct Geometry {
  int32_t width, height;
  uint32_t bitsPerPixel;
  bool colour, portrait;
  int32_t xm, ym;
  int64_t stride, need;
};

// False for a DEVMODE that gives no usable page.
bool GeometryOf(const DEVMODEW& dm, Geometry& g) {
  if (dm.dmPrintQuality <= 0 || dm.dmYResolution <= 0 || dm.dmPaperWidth <= 0 || dm.dmPaperLength <= 0)
    return false;
  g.colour = dm.dmColor == DMCOLOR_COLOR;
  const int32_t across = CeilDiv254(int32_t{dm.dmPrintQuality} * dm.dmPaperWidth);
  const int32_t along = CeilDiv254(int32_t{dm.dmYResolution} * dm.dmPaperLength);
  g.xm = CeilDiv254(int32_t{dm.dmPrintQuality} * 10000);
  g.ym = CeilDiv254(int32_t{dm.dmYResolution} * 10000);
  g.portrait = dm.dmOrientation == DMORIENT_PORTRAIT;
  g.width = g.portrait ? across : along;
  g.height = g.portrait ? along : across;
  g.bitsPerPixel = g.colour ? 24 : 8;
  g.stride = (int64_t{g.width} * g.bitsPerPixel + 31) / 32 * 4;
  g.need = int64_t{g.height} * g.stride;
  return g.need > 0 && g.need <= kMaxImageBytes;
}

// Kept free of objects with destructors: libpng leaves by longjmp on error.
bool EncodePng(FILE* file, const CPageImage& page, PngSpeed speed, const std::atomic<bool>* stop) {
  // Any 1.6 library accepts this version string.
  png_structp png = png_create_write_struct("1.6.5", nullptr, PngError, PngMessage);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  if (speed == PngSpeed::kFast) {
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(page.Width()), static_cast<png_uint_32>(page.Height()), 8,
               static_cast<int>(page.ColourType()), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, page.XPixelsPerMetre(), page.YPixelsPerMetre(), PNG_RESOLUTION_METER);
  // gmtime_r rather than png_convert_from_time_t, whose gmtime is not safe
  // while other pages are encoded on other threads; the bytes are the same.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (::gmtime_r(&now, &utc)) {
    png_time stamp;
    png_convert_from_struct_tm(&stamp, &utc);
    png_set_tIME(png, info, &stamp);
  }
  png_write_info(png, info);
  for (int32_t i = 0; i < page.Height(); ++i) {
    if (stop && stop->load(std::memory_order_relaxed)) png_error(png, "page dropped");
    png_write_row(png, page.Row(i));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

uint64_t CPageImage::BytesFor(const DEVMODEW& dm) {
  Geometry g{};
  return GeometryOf(dm, g) ? static_cast<uint64_t>(g.need) : 0;
}

bool CPageImage::Prepare(const DEVMODEW& dm) {
  if (IsOpen()) return false;
  Geometry g{};
  if (!GeometryOf(dm, g)) return false;
  const int32_t width = g.width, height = g.height;
  const int64_t stride = g.stride, need = g.need;
  const bool colour = g.colour, portrait = g.portrait;
  const uint32_t bitsPerPixel = g.bitsPerPixel;
  const int32_t xm = g.xm, ym = g.ym;

  if (m_mapping.Size() < static_cast<uint64_t>(need)) {
    m_whiteBytes = 0;
    m_mapping.Close();
    if (!m_mapping.Create(static_cast<uint64_t>(need))) return false;
    ++m_mappingsCreated;
  }
  platform::MappedView view = m_mapping.MapView();
  if (!view.Data()) return false;
  std::vector<uint8_t*> rows;
  try {
    rows.resize(static_cast<size_t>(height));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int32_t i = 0; i < height; ++i) rows[static_cast<size_t>(i)] = view.Data() + int64_t{i} * stride;
  if (m_whiteBytes < static_cast<uint64_t>(need)) std::memset(view.Data(), 0xFF, static_cast<size_t>(need));
  m_whiteBytes = 0;  // drawn on from here

  m_width = width;
  m_height = height;
  m_bitsPerPixel = bitsPerPixel;
  m_colourType = colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  m_xPixelsPerMetre = static_cast<uint32_t>(portrait ? xm : ym);
  m_yPixelsPerMetre = static_cast<uint32_t>(portrait ? ym : xm);
  m_stride = static_cast<uint32_t>(stride);
  m_view = std::move(view);
  m_rows = std::move(rows);
  return true;
}

void CPageImage::PutBand(const uint8_t* bits, const BITMAPINFOHEADER& header, const IPPARAMS& parameters) {
  if (!IsOpen() || header.biWidth <= 0 || header.biHeight <= 0) return;
  const bool blank = parameters.bBlankBand != 0;
  // Only 24-bit bands can be read; the printer description asks for them.
  if (!blank && (!bits || header.biBitCount != 24)) return;
  const int64_t pageBytesPerPixel = m_bitsPerPixel / 8;
  const int64_t x = parameters.ptOffset.x;
  const int64_t y = parameters.ptOffset.y;
  const int64_t sourceStride = (int64_t{header.biBitCount} * header.biWidth + 31) / 32 * 4;

  // Pixels of the band that land on the page, and where reading starts; the
  // read stays inside the band row even for a band placed right of x = 0.
  int64_t firstPixel = x < 0 ? -x : 0;
  int64_t lastPixel = header.biWidth;
  if (x + lastPixel > m_width) lastPixel = m_width - x;
  const int64_t sourceStart = x * 3;
  if (!blank && sourceStart + lastPixel * 3 > sourceStride) lastPixel = (sourceStride - sourceStart) / 3;
  if (lastPixel <= firstPixel) return;

  for (int64_t i = 0; i < header.biHeight; ++i) {
    const int64_t row = y + i;
    if (row < 0) continue;
    if (row >= m_height) break;
    uint8_t* out = m_rows[static_cast<size_t>(row)] + (x + firstPixel) * pageBytesPerPixel;
    const int64_t count = lastPixel - firstPixel;
    if (blank) {
      std::memset(out, 0xFF, static_cast<size_t>(count * pageBytesPerPixel));
      continue;
    }
    const uint8_t* in = bits + i * sourceStride + sourceStart + firstPixel * 3;
    if (pageBytesPerPixel == 3) {
      std::memcpy(out, in, static_cast<size_t>(count * 3));
    } else {
      for (int64_t p = 0; p < count; ++p, in += 3)
        out[p] = static_cast<uint8_t>((299u * in[0] + 587u * in[1] + 114u * in[2] + 500u) / 1000u);
    }
  }
}

std::string CPageImage::FileName(const std::string& folder, uint32_t n) {
  char name[16];
  std::snprintf(name, sizeof(name), "%X.TMP", static_cast<unsigned>(n & 0xFFFFu));
  return folder.empty() ? std::string(name) : folder + "/" + name;
}

std::string CPageImage::Finish(const std::string& folder) {
  if (!IsOpen()) return {};
  const std::string path = FileName(folder, platform::GetTickCount());
  if (!folder.empty() && !WritePng(path)) std::fprintf(stderr, "ERROR: could not write page file %s\n", path.c_str());
  Close();
  return path;
}

void CPageImage::Close() {
  m_rows.clear();
  m_rows.shrink_to_fit();
  m_view.Unmap();
}

bool CPageImage::WritePng(const std::string& path, PngSpeed speed, const std::atomic<bool>* stop,
                          CDeflateWorkers* workers) const {
  if (!IsOpen()) return false;
  // Never through a link: the folder is ours, a link in it is not.
  platform::UniqueFd fd = platform::CreatePrivateFile(path);
  if (!fd.IsValid()) return false;
  return WritePng(fd.Get(), speed, stop, workers);
}

bool CPageImage::WritePng(int fd, PngSpeed speed, const std::atomic<bool>* stop, CDeflateWorkers* workers) const {
  if (!IsOpen()) return false;
  // The stream gets a descriptor of its own; the caller's stays open.
  FILE* file = platform::StreamOnDuplicate(fd);
  if (!file) return false;
  bool encoded = false;
  if (workers) {
    // Whole blocks at a time: the stream's own buffer only adds a copy.
    std::setvbuf(file, nullptr, _IONBF, 0);
    encoded = CPngBlockEncoder::Write(*this, speed, *workers, stop, [file](const uint8_t* data, size_t size) {
      return std::fwrite(data, 1, size, file) == size;
    });
  } else {
    encoded = EncodePng(file, *this, speed, stop);
  }
  // The first error is the one to report: a failed write leaves it in
  // errno, which the close must not replace.
  const int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!encoded) errno = error;
  return encoded && closed;
}

void CPageImage::Whiten() {
  if (!IsOpen()) return;
  const uint64_t bytes = uint64_t{m_stride} * static_cast<uint64_t>(m_height);
  std::memset(m_rows[0], 0xFF, static_cast<size_t>(bytes));
  m_whiteBytes = bytes;
}

void CPageImage::Teardown() {
  Close();
  m_mapping.Close();
  m_whiteBytes = 0;
}
