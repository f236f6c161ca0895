// Page capture cost: synthetic A4 300 dpi document pages (white with
// text-like strokes and one photo block) driven through the filter host into
// the real plug-in, against a pipe server on a real socket, beside a bare
// libpng encode of the same rasters with the same settings in the same run.
// Then, when cupsd and Ghostscript are at hand (root only), a 10-page PDF
// end to end through a private cupsd beside gs -sDEVICE=png16m -r300.
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

#include <cups/cups.h>

#include "tests/plugin/TestPipeServer.h"
#include "tests/tools/PrivateCupsd.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/rastertovexa/DriverHost.h"
#include "tools/rastertovexa/RasterJob.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kWidth = 2481;
constexpr int32_t kHeight = 3508;
constexpr int kPages = 6;
constexpr int kRounds = 3;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::vector<uint8_t> MakePage(unsigned seed) {
  std::vector<uint8_t> page(static_cast<size_t>(kWidth) * kHeight * 3, 0xFF);
  std::mt19937 random(seed);
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = page.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
    p[0] = r, p[1] = g, p[2] = b;
  };
  // Lines of "words": short dark strokes in 40-pixel lines.
  for (int line = 300; line < kHeight - 300; line += 50) {
    if (line > 1400 && line < 2200) continue;  // the photo goes here
    for (int x = 250; x < kWidth - 250;) {
      const int word = 40 + static_cast<int>(random() % 120);
      for (int xx = x; xx < x + word && xx < kWidth - 250; ++xx)
        for (int y = line; y < line + 30; ++y)
          if ((xx * 7 + y * 3 + static_cast<int>(random() % 5)) % 9 < 3) put(xx, y, 20, 20, 20);
      x += word + 25;
    }
  }
  // A photo block: smooth gradients with noise.
  for (int y = 1450; y < 2150; ++y)
    for (int x = 400; x < 2080; ++x) {
      const int n = static_cast<int>(random() % 24);
      put(x, y, static_cast<uint8_t>((x / 7 + n) & 0xFF), static_cast<uint8_t>((y / 3 + n) & 0xFF),
          static_cast<uint8_t>(((x + y) / 11 + n) & 0xFF));
    }
  return page;
}

// libpng on the same rows with the plug-in's settings: IHDR, pHYs, tIME,
// default compression and filters.
bool BareEncode(const std::string& path, const std::vector<uint8_t>& page) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, 11812, 11812, PNG_RESOLUTION_METER);
  png_time stamp;
  png_convert_from_time_t(&stamp, std::time(nullptr));
  png_set_tIME(png, info, &stamp);
  png_write_info(png, info);
  const size_t stride = static_cast<size_t>(kWidth) * 3;
  for (int32_t y = 0; y < kHeight; ++y) png_write_row(png, page.data() + y * stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

DEVMODEW A4At300() {
  DEVMODEW dm{};
  dm.dmSize = sizeof(dm);
  dm.dmOrientation = DMORIENT_PORTRAIT;
  dm.dmPaperSize = DMPAPER_A4;
  dm.dmPaperWidth = 2100;
  dm.dmPaperLength = 2970;
  dm.dmPrintQuality = 300;
  dm.dmYResolution = 300;
  dm.dmColor = DMCOLOR_COLOR;
  dm.dmCopies = 1;
  return dm;
}

void RemovePageFiles(const std::string& folder) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) std::filesystem::remove(e.path());
}

int CaptureBench() {
  tools_test::ScratchFolder folder("/var/tmp/vexa-bench-XXXXXX");
  ::setenv("TMPDIR", folder.Path().c_str(), 1);
  CTestPipeServer server;
  server.SetReadPages(false);
  ::setenv("VEXA_PIPE_NAME", server.Name().c_str(), 1);
  std::vector<std::vector<uint8_t>> pages;
  for (int i = 0; i < kPages; ++i) pages.push_back(MakePage(static_cast<unsigned>(i + 1)));

  CDriverHost host;
  if (!host.Load(VEXA_PLUGIN_FILE)) return 1;
  // Plug-in page and bare encode of the same page alternate, so that the
  // load of a shared machine falls on both alike.
  double plugin = 0, bare = 0;
  uintmax_t pngBytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    host.Devmode() = A4At300();
    auto t = Clock::now();
    if (!host.StartDoc(u"Benchmark", static_cast<DWORD>(round + 1))) return 1;
    plugin += Seconds(Clock::now() - t);
    for (int i = 0; i < kPages; ++i) {
      const auto& page = pages[static_cast<size_t>(i)];
      t = Clock::now();
      host.StartPage();
      CRasterJob::SendBands(host, page.data(), kWidth, kHeight, static_cast<size_t>(kWidth) * 3);
      host.SendPage();
      plugin += Seconds(Clock::now() - t);
      t = Clock::now();
      if (!BareEncode(folder / ("bare" + std::to_string(i) + ".png"), page)) return 1;
      bare += Seconds(Clock::now() - t);
    }
    t = Clock::now();
    host.EndDoc();
    plugin += Seconds(Clock::now() - t);
    pngBytes = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder.Path()))
      if (e.is_regular_file() && e.path().extension() == ".TMP") pngBytes += e.file_size();
    RemovePageFiles(folder.Path());
  }
  plugin /= kRounds * kPages;
  bare /= kRounds * kPages;
  host.Unload();
  ::unsetenv("TMPDIR");
  if (server.Codes().size() != static_cast<size_t>(kRounds * (2 + 2 * kPages))) {
    std::printf("unexpected message count %zu\n", server.Codes().size());
    return 1;
  }
  const double rasterMb = kWidth * 3.0 * kHeight / 1e6;
  std::printf("A4 300 dpi colour page: %.1f MB raster, %.2f MB PNG on average\n", rasterMb,
              static_cast<double>(pngBytes) / kPages / 1e6);
  std::printf("plug-in (bands, PNG, pipe): %.1f ms/page, %.2f pages/s, %.1f MB/s\n", plugin * 1e3, 1 / plugin,
              rasterMb / plugin);
  std::printf("bare libpng encode:         %.1f ms/page, %.2f pages/s, %.1f MB/s\n", bare * 1e3, 1 / bare,
              rasterMb / bare);
  std::printf("bench capture: ratio %.3f (goal <= 1.1)\n", plugin / bare);
  return 0;
}

// The virtual printer end to end beside Ghostscript alone; printed, no goal.
void EndToEndBench() {
  if (::geteuid() != 0 || tools_test::Run({"sh", "-c", "command -v cupsd && command -v gs"}) != 0) {
    std::printf("end to end: skipped (needs root, cupsd and gs)\n");
    return;
  }
  tools_test::ScratchFolder root("/tmp/vexa-bench-cupsd-XXXXXX");
  CTestPipeServer server;
  server.SetReadPages(false);
  tools_test::PrivateCupsd cupsd(root, tools_test::CupsdSetup{server.Name(), VEXA_FILTER_FILE, VEXA_PLUGIN_FILE, false, {}});
  if (!cupsd.IsUp()) {
    std::printf("end to end: cupsd did not start\n%s\n", cupsd.ErrorLog().c_str());
    return;
  }
  if (!tools_test::MakePdf(root / "ten.pdf", 10)) {
    std::printf("end to end: no PDF\n");
    return;
  }
  std::string ppd = tools_test::ReadFile(VEXA_PPD_FILE);
  const std::string needle = " rastertovexa\"";
  ppd.replace(ppd.find(needle), needle.size(), " " + (root / "bin/rastertovexa") + "\"");
  tools_test::WriteFile(root / "queue.ppd", ppd);
  if (tools_test::Run({"lpadmin", "-p", "Bench", "-E", "-v", "file:/dev/null", "-P", root / "queue.ppd"}, cupsd.Env()) !=
      0)
    return;
  const auto t0 = Clock::now();
  tools_test::Run({"lp", "-d", "Bench", root / "ten.pdf"}, cupsd.Env());
  bool done = false;
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  for (int i = 0; i < 2400 && !done; ++i) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "Bench", 0, CUPS_WHICHJOBS_ALL);
    if (n > 0) state = jobs[0].state;
    done = state >= IPP_JSTATE_STOPPED;
    cupsFreeJobs(n, jobs);
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const double cups = Seconds(Clock::now() - t0);
  const auto t1 = Clock::now();
  tools_test::Run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r300",
                   "-sOutputFile=" + (root / "gs%02d.png"), root / "ten.pdf"});
  const double gs = Seconds(Clock::now() - t1);
  std::printf("end to end, 10-page PDF: cupsd and plug-in %.2f s (%zu messages, job %s), "
              "gs -sDEVICE=png16m -r300 %.2f s\n",
              cups, server.Codes().size(), state == IPP_JSTATE_COMPLETED ? "completed" : "NOT completed", gs);
}

}  // namespace

int main() {
  const int status = CaptureBench();
  if (status != 0) {
    std::printf("capture benchmark failed\n");
    return status;
  }
  EndToEndBench();
  return 0;
}
