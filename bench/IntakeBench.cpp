// Job assembly throughput: a 20-page job of real PNG page images passed as
// sealed memory files (as the plug-in passes them) through a real socket to
// the pipe server, beside the same pages added to a zip by minizip alone at
// zlib's default level, in the same run.
#include <minizip/zip.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "intake/PipeClient.h"
#include "intake/VexaPrintDaemon.h"
#include "platform/PrinterDriver.h"
#include "platform/SealedFile.h"
#include "platform/Strings.h"

namespace {

// Builds 20 PNG pages from three kinds of image, seals each in a memory file, and times two ways
// of packing them: sent through CPipeClient to an in-process daemon, and added to a zip by minizip
// directly. Both ways read the same descriptors, and the best time of three runs counts for each.
// The daemon must have its package folder and end-of-document handler before it starts; the
// handler records the package path, which the loop then uses to measure and delete the package.
constexpr int kPages = 20;
constexpr int kRuns = 3;

using Clock = std::chrono::steady_clock;

// Page images as the plug-in makes them: A4 300 dpi colour rasters (text
// lines, a text page with a photo block, a full-page photograph) written by
// libpng at its defaults, so the zip deflates real, already deflated PNG.
std::string PagePng(int kind) {
  // A4 at 300 dpi, rounded up to whole pixels: 210 mm / 25.4 * 300 is 2480.3, so 2481, and 297 mm
  // gives 3507.9, so 3508.
  constexpr int32_t kWidth = 2481, kHeight = 3508;
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3, 0xFF);
  // A fixed seed per kind makes the same pixels in each run of the benchmark. Adding or moving a
  // call to random() changes the pixels drawn after it, and with them the PNG sizes.
  std::mt19937 random(static_cast<unsigned>(kind + 1));
  const auto put = [&](int x, int y, int r, int g, int b) {
    uint8_t* p = rgb.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
    p[0] = static_cast<uint8_t>(r), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(b);
  };
  const auto photo = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        // One noise value from 0 to 23 is shared by the three channels. The gradients wrap at 256:
        // at x 1800 the red value is 257 + n, stored as 1 when n is 0.
        const int n = static_cast<int>(random() % 24);
        put(x, y, (x / 7 + n) & 0xFF, (y / 3 + n) & 0xFF, ((x + y) / 11 + n) & 0xFF);
      }
  };
  if (kind == 2) {
    photo(200, 200, kWidth - 200, kHeight - 200);
  } else {
    for (int line = 300; line < kHeight - 300; line += 50)
      for (int x = 250; x < kWidth - 250;) {
        const int word = 40 + static_cast<int>(random() % 120);
        for (int xx = x; xx < x + word && xx < kWidth - 250; ++xx)
          for (int y = line; y < line + 30; ++y)
            if ((xx * 7 + y * 3 + static_cast<int>(random() % 5)) % 9 < 3) put(xx, y, 20, 20, 20);
        x += word + 25;
      }
    if (kind == 1) photo(400, 1450, 2080, 2150);
  }
  std::string png;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kWidth;
  image.height = kHeight;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // Without a buffer libpng only reports the size the PNG needs; the second call then encodes into
  // a string of that size. The row stride of 0 means tightly packed rows, as rgb holds them. A
  // failure here returns an empty string, which main treats as an error.
  if (!png_image_write_get_memory_size(image, size, 0, rgb.data(), 0, nullptr)) return png;
  png.resize(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr)) png.clear();
  png.resize(size);
  return png;
}

// The pages as the plug-in hands them over: each in a sealed memory file.
std::vector<platform::SealedFile> SealPages(const std::vector<std::string>& pages) {
  std::vector<platform::SealedFile> sealed;
  for (const std::string& bytes : pages) {
    platform::SealedFile page = platform::SealedFile::Create("bench page");
    // A short write counts as a failure too. The bytes have to be in before Seal, since a sealed
    // file takes no more writes.
    if (!page.IsOpen() || write(page.Fd(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        !page.Seal()) {
      std::fprintf(stderr, "a page could not be made\n");
      std::exit(1);
    }
    sealed.push_back(std::move(page));
  }
  return sealed;
}

pipe_protocol::Devmode A4() {
  DEVMODEW dm{};
  dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_COLOR | DM_PRINTQUALITY;
  dm.dmOrientation = 1;
  dm.dmPaperSize = 9;
  dm.dmPaperLength = 2970;
  dm.dmPaperWidth = 2100;
  dm.dmPrintQuality = dm.dmYResolution = 300;
  dm.dmColor = 2;
  dm.dmCopies = 1;
  pipe_protocol::Devmode block{};
  // Copies the leading block.size() bytes of the structure, so the protocol block must not be
  // larger than DEVMODEW.
  std::memcpy(block.data(), &dm, block.size());
  return block;
}

// Sends one whole job and returns its wall time; the client and the device settings are made
// before the clock starts. Once a step fails, ok skips the remaining sends, and the process ends
// instead of reporting the time of a partial job.
double IntakeSeconds(const std::vector<platform::SealedFile>& pages, const std::string& pipe) {
  CPipeClient client(pipe, ::geteuid());
  const auto dm = A4();
  const auto start = Clock::now();
  bool ok = client.SendStartDoc(u"bench", 1, dm);
  for (int p = 0; p < kPages; ++p) {
    // Each EndPage is answered once its page is in the package.
    ok = ok && client.SendStartPage(dm) && client.SendEndPage(u"PAGE.PNG", pages[p].Fd(), dm);
  }
  ok = ok && client.SendEndDoc(dm);  // answered once the package is closed
  if (!ok) {
    std::fprintf(stderr, "the pipe server did not take the job\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double MinizipSeconds(const std::string& folder, const std::vector<platform::SealedFile>& pages) {
  const auto start = Clock::now();
  const std::string path = folder + "/bare.zip";
  // Create mode starts the archive afresh, so each run overwrites bare.zip and its size is that of
  // one run.
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  std::vector<char> chunk(65536);
  for (int p = 0; p < kPages; ++p) {
    zip_fileinfo info{};
    char name[32];
    std::snprintf(name, sizeof name, "PAGE%04d.PNG", p);
    zipOpenNewFileInZip3_64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0,
                            -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0);
    long n;
    // Reads by explicit offset, so the position left by writing the page does not matter and the
    // same descriptor serves again in the next run. The loop ends when ReadAt returns 0 or less.
    for (uint64_t at = 0; (n = platform::ReadAt(pages[p].Fd(), chunk.data(), chunk.size(), at)) > 0; at += n) {
      zipWriteInFileInZip(zip, chunk.data(), static_cast<unsigned>(n));
    }
    zipCloseFileInZip(zip);
  }
  // Closing writes the zip's central directory, so it belongs inside the timed span, as SendEndDoc
  // does on the other side.
  zipClose(zip, nullptr);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vexa-bench-intake-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  // Text pages, a text page with a photo, a photograph: 2 to 9 MB each.
  std::vector<std::string> kinds;
  for (int kind = 0; kind < 3; ++kind) {
    kinds.push_back(PagePng(kind));
    if (kinds.back().empty()) {
      std::fprintf(stderr, "a page image could not be made\n");
      return 1;
    }
  }
  std::vector<std::string> bytes;
  uint64_t total = 0;
  for (int p = 0; p < kPages; ++p) {
    // Of each five pages, the third has text with a photo, the fifth is a photograph and the other
    // three are text: 12, 4 and 4 pages of the 20.
    bytes.push_back(kinds[p % 5 == 4 ? 2 : p % 5 == 2 ? 1 : 0]);
    total += bytes.back().size();
  }
  const std::vector<platform::SealedFile> pages = SealPages(bytes);

  const std::string pipe = "VexaPrintDaemonBench." + std::to_string(getpid());
  const std::string packages = folder + "/packages";
  std::filesystem::create_directory(packages);
  // Declared before the daemon, so that the object the delegate points to outlives it.
  struct PackagePath {
    std::string path;
    EndDocAnswer Remember(CPrintJob& job) {
      path = Utf16ToUtf8(job.GetPackagePath());
      return EndDocAnswer::Uploaded();
    }
  } last;
  CVexaPrintDaemon daemon;
  daemon.SetPackageFolder(packages);
  daemon.m_endDoc = MakeDelegate(&last, &PackagePath::Remember);
  daemon.Start(Utf8ToUtf16(pipe));

  double intake = 1e9, bare = 1e9;
  uintmax_t packageBytes = 0, bareBytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    bare = std::min(bare, MinizipSeconds(folder, pages));
    bareBytes = std::filesystem::file_size(folder + "/bare.zip");
    intake = std::min(intake, IntakeSeconds(pages, pipe));
    // The path is set by the handler during this run's job, so it may be read only after
    // IntakeSeconds has returned.
    packageBytes = std::filesystem::file_size(last.path);
    std::filesystem::remove(std::filesystem::path(last.path));
  }
  daemon.Stop();
  std::filesystem::remove_all(folder);

  const double mb = static_cast<double>(total) / (1024.0 * 1024.0);
  std::printf("intake:  %.1f pages/s, %.1f MB/s, package %.2f MB (%d PNG pages, %.1f MB, best of %d)\n",
              kPages / intake, mb / intake, static_cast<double>(packageBytes) / 1e6, kPages,
              static_cast<double>(total) / 1e6, kRuns);
  std::printf("minizip at its default level: %.1f pages/s, %.1f MB/s, %.2f MB\n", kPages / bare, mb / bare,
              static_cast<double>(bareBytes) / 1e6);
  // The megabytes cancel out, leaving bare / intake: 6 s for minizip against 1.5 s for the intake
  // would print 4.00.
  std::printf("bench intake: ratio %.2f (goal >= 3)\n", (mb / intake) / (mb / bare));
  return 0;
}
