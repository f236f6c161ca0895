// One page's encode, two figures:
// - page-encode: the capture benchmark's full-page photograph compressed in
//   row blocks on every usable core, beside libpng alone on the same page,
//   alternating in the same run, with both files' sizes;
// - the sizes on real documents (the demo PDF and the PDFs of installed
//   manuals, when present) rendered by Ghostscript at 300 dpi: libpng's
//   Standard and Fast files beside the block encoder's, and the time of
//   each, so that what Fast costs is measured on what users print.
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/Cores.h"
#include "platform/SealedFile.h"
#include "plugin/DeflateWorkers.h"
#include "plugin/PageImage.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kWidth = 2481;
constexpr int32_t kHeight = 3508;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

DEVMODEW PageOf(int32_t width, int32_t height, int16_t dpi) {
  DEVMODEW dm{};
  dm.dmSize = sizeof(dm);
  dm.dmOrientation = DMORIENT_PORTRAIT;
  // At 254 dpi the paper's tenths of a millimetre are its pixels.
  dm.dmPaperWidth = static_cast<int16_t>(dpi == 254 ? width : 2100);
  dm.dmPaperLength = static_cast<int16_t>(dpi == 254 ? height : 2970);
  dm.dmPrintQuality = dm.dmYResolution = dpi;
  dm.dmColor = DMCOLOR_COLOR;
  return dm;
}

// Rows of width RGB pixels, tightly packed, into an open page.
void Fill(CPageImage& page, const uint8_t* rgb, int32_t width, int32_t height) {
  const size_t stride = (24 * static_cast<size_t>(width) + 31) / 32 * 4;
  std::vector<uint8_t> band(stride * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y)
    std::copy(rgb + static_cast<size_t>(y) * width * 3, rgb + static_cast<size_t>(y + 1) * width * 3,
              band.begin() + static_cast<long>(y * stride));
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = width;
  header.biHeight = height;
  header.biBitCount = 24;
  page.PutBand(band.data(), header, IPPARAMS{});
}

// The capture benchmark's photograph: smooth gradients with noise.
std::vector<uint8_t> Photo() {
  std::vector<uint8_t> page(static_cast<size_t>(kWidth) * kHeight * 3, 0xFF);
  std::mt19937 random(14);
  for (int y = 200; y < kHeight - 200; ++y)
    for (int x = 200; x < kWidth - 200; ++x) {
      const int n = static_cast<int>(random() % 24);
      uint8_t* p = page.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
      p[0] = static_cast<uint8_t>((x / 7 + n) & 0xFF);
      p[1] = static_cast<uint8_t>((y / 3 + n) & 0xFF);
      p[2] = static_cast<uint8_t>(((x + y) / 11 + n) & 0xFF);
    }
  return page;
}

// One encode into a memory file, as the plug-in's pages go: seconds, and
// the file's size in size; negative when it failed.
double Encode(const CPageImage& page, PngSpeed speed, CDeflateWorkers* workers, uint64_t& size) {
  platform::SealedFile file = platform::SealedFile::Create("bench page");
  const auto t = Clock::now();
  if (!file.IsOpen() || !page.WritePng(file.Fd(), speed, nullptr, workers)) return -1;
  const double seconds = Seconds(Clock::now() - t);
  return file.Size(size) ? seconds : -1;
}

int PhotoPage(CDeflateWorkers& workers) {
  CPageImage page;
  if (!page.Prepare(PageOf(kWidth, kHeight, 300))) return 1;
  const std::vector<uint8_t> photo = Photo();
  Fill(page, photo.data(), kWidth, kHeight);
  constexpr int kRounds = 3;
  double libpng = 0, blocks = 0;
  uint64_t libpngBytes = 0, blockBytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    const double l = Encode(page, PngSpeed::kStandard, nullptr, libpngBytes);
    const double b = Encode(page, PngSpeed::kStandard, &workers, blockBytes);
    if (l < 0 || b < 0) return 1;
    libpng += l, blocks += b;
  }
  libpng /= kRounds, blocks /= kRounds;
  std::printf("full-page photograph, A4 300 dpi colour, %u cores: libpng %.3f s, %.2f MB; in blocks on %u threads "
              "%.3f s, %.2f MB\n",
              platform::UsableCores(), libpng, static_cast<double>(libpngBytes) / 1e6, workers.Threads(), blocks,
              static_cast<double>(blockBytes) / 1e6);
  std::printf("bench page-encode: ratio %.3f (goal <= 0.3 on 4 or more cores; %u cores)\n", blocks / libpng,
              platform::UsableCores());
  std::printf("bench page-encode-size: ratio %.4f (goal <= 1.01)\n",
              static_cast<double>(blockBytes) / static_cast<double>(libpngBytes));
  return 0;
}

// A PPM file's pixels (P6, maxval 255); false when it is not one.
bool ReadPpm(const std::string& path, std::vector<uint8_t>& rgb, int32_t& width, int32_t& height) {
  std::ifstream in(path, std::ios::binary);
  // Header tokens, past Ghostscript's comment lines.
  const auto token = [&in] {
    std::string t;
    while (in >> t && t[0] == '#') in.ignore(1 << 20, '\n');
    return t;
  };
  const std::string magic = token();
  width = std::atoi(token().c_str());
  height = std::atoi(token().c_str());
  const int maxval = std::atoi(token().c_str());
  in.get();
  if (magic != "P6" || maxval != 255 || width <= 0 || height <= 0) return false;
  rgb.resize(static_cast<size_t>(width) * height * 3);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size())));
}

// The one PDF manual a documentation folder holds; "<folder>/*.pdf" when
// it holds none (reported as not installed).
std::string ManualIn(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().extension() == ".pdf") return entry.path().string();
  return folder + "/*.pdf";
}

int RealDocuments(CDeflateWorkers& workers) {
  const std::vector<std::string> documents = {VEXA_DEMO_PDF, "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
                                              ManualIn("/usr/share/doc/shared-mime-info")};
  char pattern[] = "/tmp/vexa-bench-encode-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  for (const std::string& pdf : documents) {
    if (!std::filesystem::exists(pdf)) {
      std::printf("%s: not installed, skipped\n", pdf.c_str());
      continue;
    }
    const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r300 -sOutputFile=" + folder +
                                "/p%03d.ppm '" + pdf + "'";
    if (std::system(command.c_str()) != 0) {
      std::printf("%s: Ghostscript failed\n", pdf.c_str());
      return 1;
    }
    // Standard by libpng, Standard in blocks, Fast by libpng, Fast in blocks.
    uint64_t bytes[4] = {};
    double seconds[4] = {};
    int pages = 0;
    for (int n = 1;; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "/p%03d.ppm", n);
      std::vector<uint8_t> rgb;
      int32_t width = 0, height = 0;
      if (!ReadPpm(folder + name, rgb, width, height)) break;
      std::filesystem::remove(folder + name);
      CPageImage page;
      if (!page.Prepare(PageOf(width, height, 254))) return 1;
      Fill(page, rgb.data(), width, height);
      int i = 0;
      for (const PngSpeed speed : {PngSpeed::kStandard, PngSpeed::kFast})
        for (CDeflateWorkers* pool : {static_cast<CDeflateWorkers*>(nullptr), &workers}) {
          uint64_t size = 0;
          const double s = Encode(page, speed, pool, size);
          if (s < 0) return 1;
          bytes[i] += size, seconds[i] += s, ++i;
        }
      ++pages;
    }
    const auto mb = [&](int i) { return static_cast<double>(bytes[i]) / 1e6; };
    const auto vs = [&](int i) { return 100.0 * (static_cast<double>(bytes[i]) / static_cast<double>(bytes[0]) - 1); };
    std::printf("%s, %d pages at 300 dpi colour:\n", std::filesystem::path(pdf).filename().c_str(), pages);
    std::printf("  Standard: libpng %.2f MB in %.2f s; in blocks %.2f MB (%+.2f%%) in %.2f s\n", mb(0), seconds[0],
                mb(1), vs(1), seconds[1]);
    std::printf("  Fast:     libpng %.2f MB (%+.0f%%) in %.2f s; in blocks %.2f MB (%+.0f%%) in %.2f s\n", mb(2), vs(2),
                seconds[2], mb(3), vs(3), seconds[3]);
    std::printf("bench page-encode-size %s: ratio %.4f (goal <= 1.01)\n", std::filesystem::path(pdf).stem().c_str(),
                static_cast<double>(bytes[1]) / static_cast<double>(bytes[0]));
  }
  std::filesystem::remove_all(folder);
  return 0;
}

}  // namespace

int main() {
  CDeflateWorkers workers;
  // As the plug-in has them: one compressor per usable core.
  workers.Start(platform::UsableCores());
  if (PhotoPage(workers) != 0) {
    std::printf("page-encode benchmark failed\n");
    return 1;
  }
  if (::system("command -v gs >/dev/null") != 0) {
    std::printf("page-encode on real documents: skipped (needs gs)\n");
    return 0;
  }
  if (RealDocuments(workers) != 0) {
    std::printf("page-encode on real documents failed\n");
    return 1;
  }
  return 0;
}
