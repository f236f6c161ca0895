// Job assembly throughput: a 20-page job of 5 MB pages passed as sealed
// memory files (as the plug-in passes them) through a real socket to the
// pipe server, beside the same pages added to a zip by minizip alone, in the
// same run.
#include <minizip/zip.h>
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

constexpr int kPages = 20;
constexpr size_t kPageBytes = 5 * 1024 * 1024;
constexpr int kRuns = 3;

using Clock = std::chrono::steady_clock;

// Page images are PNG, already deflated: random bytes between a PNG's
// signature and its end behave alike.
std::string PageBytes(int seed) {
  std::mt19937 random(static_cast<unsigned>(seed));
  std::string bytes(kPageBytes, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n'};
  static const char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', '\xAE', '\x42', '\x60', '\x82'};
  bytes.replace(0, sizeof kSignature, kSignature, sizeof kSignature);
  bytes.replace(bytes.size() - sizeof kEnd, sizeof kEnd, kEnd, sizeof kEnd);
  return bytes;
}

// The pages as the plug-in hands them over: each in a sealed memory file.
std::vector<platform::SealedFile> SealPages(const std::vector<std::string>& pages) {
  std::vector<platform::SealedFile> sealed;
  for (const std::string& bytes : pages) {
    platform::SealedFile page = platform::SealedFile::Create("bench page");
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
  std::memcpy(block.data(), &dm, block.size());
  return block;
}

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
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  std::vector<char> chunk(65536);
  for (int p = 0; p < kPages; ++p) {
    zip_fileinfo info{};
    char name[32];
    std::snprintf(name, sizeof name, "PAGE%04d.PNG", p);
    zipOpenNewFileInZip3_64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0,
                            -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0);
    long n;
    for (uint64_t at = 0; (n = platform::ReadAt(pages[p].Fd(), chunk.data(), chunk.size(), at)) > 0; at += n) {
      zipWriteInFileInZip(zip, chunk.data(), static_cast<unsigned>(n));
    }
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vexa-bench-intake-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  std::vector<std::string> bytes;
  for (int p = 0; p < kPages; ++p) bytes.push_back(PageBytes(p));
  const std::vector<platform::SealedFile> pages = SealPages(bytes);

  const std::string pipe = "VexaPrintDaemonBench." + std::to_string(getpid());
  const std::string packages = folder + "/packages";
  std::filesystem::create_directory(packages);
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
  for (int run = 0; run < kRuns; ++run) {
    bare = std::min(bare, MinizipSeconds(folder, pages));
    intake = std::min(intake, IntakeSeconds(pages, pipe));
    std::filesystem::remove(std::filesystem::path(last.path));
  }
  daemon.Stop();
  std::filesystem::remove_all(folder);

  const double mb = kPages * static_cast<double>(kPageBytes) / (1024.0 * 1024.0);
  std::printf("intake:  %.1f pages/s, %.1f MB/s (%d pages of %zu bytes, best of %d)\n", kPages / intake, mb / intake,
              kPages, kPageBytes, kRuns);
  std::printf("minizip: %.1f pages/s, %.1f MB/s\n", kPages / bare, mb / bare);
  std::printf("bench intake: ratio %.2f (goal >= 0.9)\n", (mb / intake) / (mb / bare));
  return 0;
}
