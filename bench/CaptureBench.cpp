// Page capture cost, three figures:
// - capture: synthetic A4 300 dpi document pages (white with text-like
//   strokes and one photo block) driven through the filter host into the
//   real plug-in, pages encoded one after another, against a pipe server on
//   a real socket, beside a bare libpng encode of the same rasters with the
//   same settings in the same run;
// - capture-pipeline: a 10-page document of text pages and one photo page,
//   pages handed to the encoder threads, beside the same pages encoded one
//   after another, in the same run; and the same in fast mode;
// - print-e2e, when cupsd and Ghostscript are at hand (root only): a 10-page
//   PDF end to end through a private cupsd and the queue's own backend,
//   standard and fast, beside gs -sDEVICE=png16m -r300 of the same PDF;
// - first-page (the same needs): lp to the first page at the pipe server and
//   lp to the job stored, for the demo PDF and a 36-page manual.
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

#include <cups/cups.h>

#include "platform/Cores.h"
#include "platform/SealedFile.h"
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

// With photo, a full-page photograph (smooth gradients with noise) instead
// of text lines around a photo block.
std::vector<uint8_t> MakePage(unsigned seed, bool photo = false) {
  std::vector<uint8_t> page(static_cast<size_t>(kWidth) * kHeight * 3, 0xFF);
  std::mt19937 random(seed);
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = page.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
    p[0] = r, p[1] = g, p[2] = b;
  };
  if (photo) {
    for (int y = 200; y < kHeight - 200; ++y)
      for (int x = 200; x < kWidth - 200; ++x) {
        const int n = static_cast<int>(random() % 24);
        put(x, y, static_cast<uint8_t>((x / 7 + n) & 0xFF), static_cast<uint8_t>((y / 3 + n) & 0xFF),
            static_cast<uint8_t>(((x + y) / 11 + n) & 0xFF));
      }
    return page;
  }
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
// default compression and filters; into a memory file, as the plug-in's
// pages go.
bool BareEncode(const std::vector<uint8_t>& page) {
  platform::SealedFile file = platform::SealedFile::Create("bare page");
  FILE* f = file.IsOpen() ? ::fdopen(::dup(file.Fd()), "wb") : nullptr;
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

// The PNG bytes of the pages the server received after the first seen
// messages; seen moves on.
uintmax_t PageBytesSince(CTestPipeServer& server, size_t& seen) {
  const auto messages = server.Messages();
  uintmax_t bytes = 0;
  for (size_t i = seen; i < messages.size(); ++i)
    if (messages[i].request.header.code == pipe_protocol::kEndPage) bytes += messages[i].pageSize;
  seen = messages.size();
  return bytes;
}

// Where the plug-in's pages go while a benchmark drives it: a pipe server
// that does not read the pages passed to it.
struct BenchPlace {
  BenchPlace() {
    server.SetReadPages(false);
    ::setenv("VEXA_PIPE_NAME", server.Name().c_str(), 1);
  }
  BenchPlace(const BenchPlace&) = delete;
  BenchPlace& operator=(const BenchPlace&) = delete;

  mutable CTestPipeServer server;
};

int CaptureBench() {
  const BenchPlace place;
  CTestPipeServer& server = place.server;
  std::vector<std::vector<uint8_t>> pages;
  for (int i = 0; i < kPages; ++i) pages.push_back(MakePage(static_cast<unsigned>(i + 1)));

  // Pages one after another: the plug-in's own cost per page beside libpng's.
  ::setenv("VEXA_CAPTURE_ENCODERS", "0", 1);
  CDriverHost host;
  if (!host.Load(VEXA_PLUGIN_FILE)) return 1;
  // Plug-in page and bare encode of the same page alternate, so that the
  // load of a shared machine falls on both alike.
  double plugin = 0, bare = 0;
  uintmax_t pngBytes = 0;
  size_t seen = 0;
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
      if (!BareEncode(page)) return 1;
      bare += Seconds(Clock::now() - t);
    }
    t = Clock::now();
    host.EndDoc();
    plugin += Seconds(Clock::now() - t);
    pngBytes = PageBytesSince(server, seen);
  }
  plugin /= kRounds * kPages;
  bare /= kRounds * kPages;
  host.Unload();
  ::unsetenv("VEXA_CAPTURE_ENCODERS");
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


// A 10-page document (page 4 a full-page photograph, the others text)
// through the host and the plug-in: pages on the encoder threads beside the
// same pages one after another, alternating in the same run.
int PipelineBench() {
  constexpr int kDocumentPages = 10;
  constexpr int kPhotoPage = 3;
  constexpr int kDocumentRounds = 2;
  const BenchPlace place;
  CTestPipeServer& server = place.server;
  size_t seen = 0;
  std::vector<std::vector<uint8_t>> pages;
  for (int i = 0; i < kDocumentPages; ++i) pages.push_back(MakePage(static_cast<unsigned>(i + 11), i == kPhotoPage));
  CDriverHost host;
  if (!host.Load(VEXA_PLUGIN_FILE)) return 1;
  DWORD job = 100;
  // One document; its time, and the bytes of its page files. Its slowest
  // page (drawing to the end of its SendPage) goes to slowest.
  double slowest = 0;
  auto document = [&](const char* encoders, const char* speed, uintmax_t& bytes) -> double {
    if (encoders) ::setenv("VEXA_CAPTURE_ENCODERS", encoders, 1);
    else ::unsetenv("VEXA_CAPTURE_ENCODERS");
    ::setenv("VEXA_PNG_SPEED", speed, 1);
    host.Devmode() = A4At300();
    const auto t = Clock::now();
    if (!host.StartDoc(u"Benchmark", ++job)) return -1;
    for (const auto& page : pages) {
      const auto started = Clock::now();
      host.StartPage();
      CRasterJob::SendBands(host, page.data(), kWidth, kHeight, static_cast<size_t>(kWidth) * 3);
      if (!host.SendPage()) return -1;
      slowest = std::max(slowest, Seconds(Clock::now() - started));
    }
    if (!host.EndDoc()) return -1;
    const double seconds = Seconds(Clock::now() - t);
    bytes = PageBytesSince(server, seen);
    return seconds;
  };
  double serial = 0, pipelined = 0, fast = 0;
  uintmax_t standardBytes = 0, fastBytes = 0, serialBytes = 0;
  double slowestSerial = 0;
  for (int round = 0; round < kDocumentRounds; ++round) {
    slowest = 0;
    const double s = document("0", "Standard", serialBytes);
    slowestSerial += slowest;
    const double p = document(nullptr, "Standard", standardBytes);
    const double f = document(nullptr, "Fast", fastBytes);
    if (s < 0 || p < 0 || f < 0) {
      std::printf("capture-pipeline: a document failed\n");
      return 1;
    }
    serial += s, pipelined += p, fast += f;
  }
  host.Unload();
  ::unsetenv("VEXA_CAPTURE_ENCODERS");
  ::unsetenv("VEXA_PNG_SPEED");
  serial /= kDocumentRounds, pipelined /= kDocumentRounds, fast /= kDocumentRounds;
  slowestSerial /= kDocumentRounds;
  const unsigned cores = platform::UsableCores();
  // As the plug-in counts them: one encoder per usable core, at most 8.
  std::printf("10-page document (9 text pages, 1 photo page), A4 300 dpi colour, %u cores, %u encoders:\n", cores,
              std::min(cores, 8u));
  std::printf("  pages one after another:  %.2f s, %.2f MB of PNG\n", serial, static_cast<double>(serialBytes) / 1e6);
  // Drawn and encoded on one thread, the slowest page's share of the whole:
  // the encoder threads beat it because its blocks go to every core.
  std::printf("  slowest page alone:       %.2f s, %.3f of the whole\n", slowestSerial, slowestSerial / serial);
  std::printf("  encoder threads:          %.2f s, %.2f MB of PNG\n", pipelined,
              static_cast<double>(standardBytes) / 1e6);
  std::printf("  encoder threads, Fast:    %.2f s, %.2f MB of PNG (%+.0f%% size)\n", fast,
              static_cast<double>(fastBytes) / 1e6,
              100.0 * (static_cast<double>(fastBytes) / static_cast<double>(standardBytes) - 1));
  std::printf("bench capture-pipeline: ratio %.3f (goal <= 0.12 on 4 or more cores; %u cores; Fast %.3f)\n",
              pipelined / serial, cores, fast / serial);
  // The pages one after another are libpng's own files.
  std::printf("bench capture-pipeline-size: ratio %.4f (goal <= 1.01 of libpng's)\n",
              static_cast<double>(standardBytes) / static_cast<double>(serialBytes));
  return 0;
}

// Ten pages of a document: text pages of 56 lines, page 4 a photograph
// (an image of gradients with noise, scaled to the page as a scan would be).
bool MakeDocumentPdf(const std::string& path) {
  const std::string ps = path + ".ps";
  tools_test::WriteFile(ps, R"(%!PS
/Times-Roman findfont 10 scalefont setfont
/textpage { 0 1 55 { /l exch def 60 770 l 13 mul sub moveto
  (The quarterly figures show steady growth in every region, with the strongest gains in the north and the east.) show
  } for } def
/photo { gsave 40 90 translate 515 660 scale
  /w 320 def /h 410 def /row w 3 mul string def /y 0 def
  w h 8 [w 0 0 h neg 0 h]
  { 0 1 w 1 sub { /x exch def
      row x 3 mul x y add 3 idiv rand 31 and add 255 and put
      row x 3 mul 1 add y 2 idiv rand 31 and add 255 and put
      row x 3 mul 2 add x 2 idiv 64 add rand 31 and add 255 and put } for
    /y y 1 add def row }
  false 3 colorimage grestore } def
1 1 10 { /n exch def n 4 eq { photo } { textpage } ifelse
  290 40 moveto (Page ) show n 3 string cvs show showpage } for
)");
  return tools_test::Run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sOutputFile=" + path,
                          ps}) == 0;
}

// Prints a job through the queue and waits for its end; its time, or a
// negative one when it did not complete.
double PrintJob(const std::string& file, const char* speed) {
  cups_option_t* options = nullptr;
  const int count = cupsAddOption("VexaPngSpeed", speed, 0, &options);
  const auto t = Clock::now();
  const int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, "Bench", file.c_str(), "Benchmark", count, options);
  cupsFreeOptions(count, options);
  if (id <= 0) return -1;
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  for (int i = 0; i < 12000 && state < IPP_JSTATE_STOPPED; ++i) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "Bench", 0, CUPS_WHICHJOBS_ALL);
    for (int j = 0; j < n; ++j)
      if (jobs[j].id == id) state = jobs[j].state;
    cupsFreeJobs(n, jobs);
    if (state < IPP_JSTATE_STOPPED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double seconds = Seconds(Clock::now() - t);
  return state == IPP_JSTATE_COMPLETED ? seconds : -1;
}

// The queue "Bench" with the project's PPD and the filter of the private
// cupsd's own folder.
bool AddQueue(const tools_test::ScratchFolder& root, tools_test::PrivateCupsd& cupsd) {
  // libcups keeps its default connection: to an earlier figure's cupsd,
  // gone by now. This drops it and takes CUPS_SERVER again.
  cupsSetServer(nullptr);
  std::string ppd = tools_test::ReadFile(VEXA_PPD_FILE);
  const std::string needle = " rastertovexa\"";
  ppd.replace(ppd.find(needle), needle.size(), " " + (root / "bin/rastertovexa") + "\"");
  tools_test::WriteFile(root / "queue.ppd", ppd);
  return tools_test::Run({"lpadmin", "-p", "Bench", "-E", "-v", "vexa:/", "-P", root / "queue.ppd"}, cupsd.Env()) ==
         0;
}

// The virtual printer end to end beside Ghostscript alone, in the same run.
int EndToEndBench() {
  if (::geteuid() != 0 || tools_test::Run({"sh", "-c", "command -v cupsd && command -v gs"}) != 0) {
    std::printf("print-e2e: skipped (needs root, cupsd and gs)\n");
    return 0;
  }
  tools_test::ScratchFolder root("/tmp/vexa-bench-cupsd-XXXXXX");
  CTestPipeServer server;
  server.SetReadPages(false);
  tools_test::PrivateCupsd cupsd(
      root, tools_test::CupsdSetup{server.Name(), VEXA_FILTER_FILE, VEXA_PLUGIN_FILE, false, {}, VEXA_BACKEND_FILE});
  if (!cupsd.IsUp()) {
    std::printf("print-e2e: cupsd did not start\n%s\n", cupsd.ErrorLog().c_str());
    return 1;
  }
  const std::string pdf = root / "ten.pdf";
  if (!MakeDocumentPdf(pdf)) {
    std::printf("print-e2e: no PDF\n");
    return 1;
  }
  if (!AddQueue(root, cupsd)) {
    std::printf("print-e2e: lpadmin failed\n");
    return 1;
  }
  // Ghostscript and the two modes alternate, so that the load of a shared
  // machine falls on all alike; each figure is its best round, the one
  // least disturbed (the first also pays the fresh cupsd's and fonts' start).
  constexpr int kE2eRounds = 3;
  double gs = 1e9, standard = 1e9, fast = 1e9;
  for (int round = 0; round < kE2eRounds; ++round) {
    const auto t = Clock::now();
    const int rendered = tools_test::Run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r300",
                                          "-sOutputFile=" + (root / "gs%02d.png"), pdf});
    gs = std::min(gs, Seconds(Clock::now() - t));
    const double s = PrintJob(pdf, "Standard");
    const double f = PrintJob(pdf, "Fast");
    if (rendered != 0 || s < 0 || f < 0) {
      std::printf("print-e2e: a job did not complete (gs %d, standard %.2f, fast %.2f)\n%s\n", rendered, s, f,
                  cupsd.ErrorLog().c_str());
      return 1;
    }
    standard = std::min(standard, s), fast = std::min(fast, f);
  }
  std::printf("10-page PDF (9 text pages, 1 photo page) at 300 dpi: gs -sDEVICE=png16m -r300 %.2f s; "
              "private cupsd, filter, plug-in and pipe server %.2f s, Fast %.2f s (%zu messages; best of %d rounds)\n",
              gs, standard, fast, server.Codes().size(), kE2eRounds);
  std::printf("bench print-e2e: ratio %.3f (goal <= 0.2; Fast %.3f)\n", standard / gs, fast / gs);
  return 0;
}

// How soon a job shows: from lp to the first StartPage at the pipe server
// and from lp to the job stored (its EndDoc answered once every page was
// read), for the demo PDF and a 36-page manual, through a private cupsd.
int FirstPageBench() {
  if (::geteuid() != 0 || tools_test::Run({"sh", "-c", "command -v cupsd && command -v gs"}) != 0) {
    std::printf("first-page: skipped (needs root, cupsd and gs)\n");
    return 0;
  }
  tools_test::ScratchFolder root("/tmp/vexa-bench-cupsd-XXXXXX");
  CTestPipeServer server;  // reads every page, as the daemon stores it
  tools_test::PrivateCupsd cupsd(
      root, tools_test::CupsdSetup{server.Name(), VEXA_FILTER_FILE, VEXA_PLUGIN_FILE, false, {}, VEXA_BACKEND_FILE});
  if (!cupsd.IsUp() || !AddQueue(root, cupsd)) {
    std::printf("first-page: no queue\n%s\n", cupsd.ErrorLog().c_str());
    return 1;
  }
  std::string manual = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
  if (!std::filesystem::exists(manual)) {
    // Not installed: 36 text pages of the same density stand in for it.
    manual = root / "manual.pdf";
    const std::string ps = root / "manual.ps";
    tools_test::WriteFile(ps, R"(%!PS
/Times-Roman findfont 10 scalefont setfont
1 1 36 { pop 0 1 55 { /l exch def 60 770 l 13 mul sub moveto
  (The function returns the number of bytes of the encoded value, or a negative error code.) show } for
  showpage } for
)");
    if (tools_test::Run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sOutputFile=" + manual,
                         ps}) != 0)
      return 1;
  }
  constexpr int kRounds = 2;
  for (const std::string& pdf : {std::string(VEXA_DEMO_PDF), manual}) {
    double firstPage = 0, stored = 0, done = 0;
    size_t pages = 0;
    for (int round = 0; round < kRounds; ++round) {
      const size_t before = server.Messages().size();
      const auto t = Clock::now();
      const double seconds = PrintJob(pdf, "Standard");
      if (seconds < 0) {
        std::printf("first-page: the job did not complete\n%s\n", cupsd.ErrorLog().c_str());
        return 1;
      }
      const auto messages = server.Messages();
      double first = -1, end = -1;
      pages = 0;
      for (size_t i = before; i < messages.size(); ++i) {
        const uint32_t code = messages[i].request.header.code;
        if (code == pipe_protocol::kStartPage && first < 0) first = Seconds(messages[i].at - t);
        if (code == pipe_protocol::kEndPage) ++pages;
        if (code == pipe_protocol::kEndDoc) end = Seconds(messages[i].at - t);
      }
      if (first < 0 || end < 0) {
        std::printf("first-page: no page or no end of document arrived\n");
        return 1;
      }
      firstPage += first, stored += end, done += seconds;
    }
    std::printf("bench first-page %s (%zu pages, 300 dpi colour): lp to first page %.3f s, lp to stored %.3f s, "
                "lp to job completed in CUPS %.3f s (mean of %d)\n",
                std::filesystem::path(pdf).filename().c_str(), pages, firstPage / kRounds, stored / kRounds,
                done / kRounds, kRounds);
  }
  return 0;
}

}  // namespace

// Arguments name the figures to run (capture, capture-pipeline, print-e2e,
// first-page); none runs them all.
int main(int argc, char** argv) {
  const struct {
    const char* name;
    int (*run)();
  } figures[] = {{"capture", CaptureBench},
                 {"capture-pipeline", PipelineBench},
                 {"print-e2e", EndToEndBench},
                 {"first-page", FirstPageBench}};
  for (const auto& f : figures) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], f.name) == 0;
    if (wanted && f.run() != 0) {
      std::printf("%s benchmark failed\n", f.name);
      return 1;
    }
  }
  return 0;
}
