#include "tools/rastertovexa/RasterJob.h"
#include "tools/rastertovexa/RasterHeaderFields.h"

#include <cstdio>
#include <cstring>
#include <memory>


namespace {

bool IsRgb(uint32_t space) {
  return space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SRGB || space == CUPS_CSPACE_ADOBERGB;
}

bool IsGrey(uint32_t space) {
  return space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW || space == CUPS_CSPACE_K;
}

// A colour A0 sheet at 600 dpi is about 420 MB; a header asking for more is
// damaged, and would only make the filter run out of memory.
constexpr uint64_t kMaxPageBytes = uint64_t{1} << 30;

bool IsUsable(const cups_page_header2_t& h) {
  const uint32_t space = RawField(h.cupsColorSpace);
  const uint32_t bytesPerPixel = IsRgb(space) ? 3 : 1;
  return h.cupsBitsPerColor == 8 && RawField(h.cupsColorOrder) == CUPS_ORDER_CHUNKED &&
         (IsRgb(space) || IsGrey(space)) && h.cupsBitsPerPixel == 8 * bytesPerPixel &&
         h.cupsWidth > 0 && h.cupsHeight > 0 && h.cupsWidth <= 65535 && h.cupsHeight <= 65535 &&
         uint64_t{h.cupsBytesPerLine} >= uint64_t{h.cupsWidth} * bytesPerPixel &&
         h.cupsBytesPerLine <= CRasterJob::kMaxLineBytes &&
         uint64_t{h.cupsWidth} * 3 * h.cupsHeight <= kMaxPageBytes;
}

bool IsWhite(const uint8_t* p, size_t n) {
  static const std::vector<uint8_t> kWhite(4096, 0xFF);
  for (size_t at = 0; at < n; at += kWhite.size()) {
    const size_t k = n - at < kWhite.size() ? n - at : kWhite.size();
    if (std::memcmp(p + at, kWhite.data(), k) != 0) return false;
  }
  return true;
}

}  // namespace

CRasterJob::CRasterJob(CJobOptions options, std::u16string title, DWORD jobId)
    : m_options(std::move(options)), m_title(std::move(title)), m_jobId(jobId) {}

void CRasterJob::SendBands(CDriverHost& host, const uint8_t* page, int32_t width, int32_t height, size_t stride) {
  const size_t bandStride = static_cast<size_t>(CDriverHost::BandStride(width));
  std::vector<uint8_t> band(bandStride * kBandRows, 0xFF);
  for (int32_t y = 0; y < height; y += kBandRows) {
    const int32_t rows = height - y < kBandRows ? height - y : kBandRows;
    bool blank = true;
    for (int32_t i = 0; i < rows; ++i) {
      const uint8_t* in = page + static_cast<size_t>(y + i) * stride;
      std::memcpy(band.data() + static_cast<size_t>(i) * bandStride, in, static_cast<size_t>(width) * 3);
      blank = blank && IsWhite(in, static_cast<size_t>(width) * 3);
    }
    host.Band(band.data(), width, rows, y, blank);
  }
}

bool CRasterJob::ReadIntoBands(cups_raster_t* raster, const cups_page_header2_t& h, CDriverHost& host) {
  const auto width = static_cast<int32_t>(h.cupsWidth);
  const auto height = static_cast<int32_t>(h.cupsHeight);
  const size_t bandStride = static_cast<size_t>(CDriverHost::BandStride(width));
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  const bool grey = IsGrey(RawField(h.cupsColorSpace));
  const bool ink = RawField(h.cupsColorSpace) == CUPS_CSPACE_K;  // 0 is white, 255 black
  // An RGB line that fits a band row is read into it; others through m_line.
  const bool direct = !grey && h.cupsBytesPerLine <= bandStride;
  m_line.resize(h.cupsBytesPerLine);
  m_band.assign(bandStride * kBandRows, 0xFF);
  for (int32_t y = 0; y < height; y += kBandRows) {
    const int32_t rows = height - y < kBandRows ? height - y : kBandRows;
    bool blank = true;
    for (int32_t i = 0; i < rows; ++i) {
      if (Cancelled()) return false;
      uint8_t* out = m_band.data() + static_cast<size_t>(i) * bandStride;
      uint8_t* line = direct ? out : m_line.data();
      if (cupsRasterReadPixels(raster, line, h.cupsBytesPerLine) != h.cupsBytesPerLine) return false;
      if (grey) {
        for (int32_t x = 0; x < width; ++x) {
          const uint8_t g = ink ? static_cast<uint8_t>(255 - line[x]) : line[x];
          out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = g;
        }
      } else if (!direct) {
        std::memcpy(out, line, rowBytes);
      }
      blank = blank && IsWhite(out, rowBytes);
    }
    host.Band(m_band.data(), width, rows, y, blank);
  }
  return true;
}

bool CRasterJob::ReadPage(cups_raster_t* raster, const cups_page_header2_t& h) {
  const size_t width = h.cupsWidth;
  const size_t height = h.cupsHeight;
  m_line.resize(h.cupsBytesPerLine);
  m_page.resize(width * 3 * height);
  const bool grey = IsGrey(RawField(h.cupsColorSpace));
  for (size_t y = 0; y < height; ++y) {
    if (Cancelled()) return false;
    if (cupsRasterReadPixels(raster, m_line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) return false;
    uint8_t* out = m_page.data() + y * width * 3;
    if (!grey) {
      std::memcpy(out, m_line.data(), width * 3);
      continue;
    }
    const bool ink = RawField(h.cupsColorSpace) == CUPS_CSPACE_K;  // 0 is white, 255 black
    for (size_t x = 0; x < width; ++x) {
      const uint8_t g = ink ? static_cast<uint8_t>(255 - m_line[x]) : m_line[x];
      out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = g;
    }
  }
  return true;
}

void CRasterJob::TurnToLandscape(int32_t width, int32_t height) {
  // CUPS imaged the landscape page turned a quarter counter-clockwise onto
  // portrait paper (reverse landscape: clockwise); turn it back.
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  m_turned.resize(m_page.size());
  const size_t turnedStride = h * 3;  // the landscape page is h pixels wide
  for (size_t r = 0; r < w; ++r) {
    uint8_t* out = m_turned.data() + r * turnedStride;
    for (size_t c = 0; c < h; ++c) {
      const size_t sy = m_options.reverseLandscape ? c : h - 1 - c;
      const size_t sx = m_options.reverseLandscape ? w - 1 - r : r;
      std::memcpy(out + 3 * c, m_page.data() + (sy * w + sx) * 3, 3);
    }
  }
}

CRasterJob::Result CRasterJob::Run(int rasterFd, CDriverHost& host) {
  std::unique_ptr<cups_raster_t, void (*)(cups_raster_t*)> raster(cupsRasterOpen(rasterFd, CUPS_RASTER_READ),
                                                                   cupsRasterClose);
  if (!raster) {
    std::fprintf(stderr, "ERROR: the job's input is not CUPS raster\n");
    return Result::kFailed;
  }
  cups_page_header2_t header;
  if (!cupsRasterReadHeader2(raster.get(), &header)) {
    // What CUPS hands on when the document could not be converted (a
    // damaged PDF): nothing of it goes to the daemon.
    std::fprintf(stderr, "ERROR: the document has no pages; it could not be converted for printing\n");
    return Result::kFailed;
  }
  if (Cancelled()) return Result::kCancelled;
  host.SetCancelFlag(m_cancel);
  host.Devmode() = BuildJobDevmode(header, m_options);
  if (!host.StartDoc(m_title.c_str(), m_jobId))
    return platform::GetLastError() == ERROR_NOT_READY ? Result::kNoDaemon : Result::kNotAccepted;
  std::fprintf(stderr, "STATE: -%s\n", kNoDaemonReason);

  std::vector<int> copies;  // per page captured
  const auto abort = [&](Result result) {
    host.EndDoc(/*aborted=*/true);
    return result;
  };
  for (int page = 1;; ++page) {
    if (!IsUsable(header)) {
      std::fprintf(stderr, "ERROR: unsupported raster on page %d (%ux%u, colour space %d, %u bits per pixel)\n",
                   page, header.cupsWidth, header.cupsHeight, static_cast<int>(RawField(header.cupsColorSpace)),
                   header.cupsBitsPerPixel);
      return abort(Result::kFailed);
    }
    host.Devmode() = BuildJobDevmode(header, m_options);
    host.StartPage();
    const auto width = static_cast<int32_t>(header.cupsWidth);
    const auto height = static_cast<int32_t>(header.cupsHeight);
    // A portrait page goes to the plug-in band by band as it is read; only
    // a landscape page is gathered whole, to be turned.
    const bool read = m_options.landscape ? ReadPage(raster.get(), header) : ReadIntoBands(raster.get(), header, host);
    if (!read) {
      if (Cancelled()) return abort(Result::kCancelled);
      std::fprintf(stderr, "ERROR: the raster of page %d ends early; the document is not passed on\n", page);
      return abort(Result::kFailed);
    }
    if (m_options.landscape) {
      TurnToLandscape(width, height);
      SendBands(host, m_turned.data(), height, width, static_cast<size_t>(height) * 3);
    }
    if (Cancelled()) return abort(Result::kCancelled);
    if (!host.SendPage()) {
      if (Cancelled()) return abort(Result::kCancelled);
      // Pages are encoded and sent while later ones are drawn: the one
      // that failed may be an earlier one.
      std::fprintf(stderr, "ERROR: page %d or one before it did not reach VexaPrintDaemon; the document is not passed on\n",
                   page);
      host.EndDoc();  // the plug-in drops the document and says so
      return platform::GetLastError() == ERROR_BROKEN_PIPE ? Result::kDaemonGone : Result::kFailed;
    }
    std::fprintf(stderr, "INFO: page %d captured\n", page);
    copies.push_back(host.Devmode().dmCopies);
    if (!cupsRasterReadHeader2(raster.get(), &header)) break;
  }
  if (Cancelled()) return abort(Result::kCancelled);
  if (!host.EndDoc()) {
    if (Cancelled()) return Result::kCancelled;  // the plug-in dropped the document
    const DWORD error = platform::GetLastError();
    if (error == ERROR_BROKEN_PIPE) return Result::kDaemonGone;
    // The plug-in's own ERROR: line says why the daemon did not take it; it
    // stays the job's last message.
    if (error != ERROR_REQUEST_REFUSED && error != ERROR_TIMEOUT && error != ERROR_INVALID_DATA)
      std::fprintf(stderr, "ERROR: the document did not reach VexaPrintDaemon whole; it is not passed on\n");
    return Result::kFailed;
  }
  // Only pages of a document the daemon took count; a page is only known
  // to have arrived once the whole document has.
  for (size_t i = 0; i < copies.size(); ++i) std::fprintf(stderr, "PAGE: %zu %d\n", i + 1, copies[i]);
  return Result::kDone;
}
