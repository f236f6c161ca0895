// Job assembly throughput: a 20-page job of 5 MB page files sent through a
// real socket to the pipe server, beside the same files added to a zip by
// minizip alone, in the same run.
#include <minizip/zip.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "intake/PipeClient.h"
#include "intake/VexaPrintDaemon.h"
#include "platform/PrinterDriver.h"
#include "platform/Strings.h"

namespace {

constexpr int kPages = 20;
constexpr size_t kPageBytes = 5 * 1024 * 1024;
constexpr int kRuns = 3;

using Clock = std::chrono::steady_clock;

// Page images are PNG, already deflated: random bytes behave alike.
std::string PageBytes(int seed) {
  std::mt19937 random(static_cast<unsigned>(seed));
  std::string bytes(kPageBytes, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

void WritePages(const std::string& folder, const std::vector<std::string>& pages) {
  for (int p = 0; p < kPages; ++p) {
    std::ofstream(folder + "/page" + std::to_string(p) + ".png", std::ios::binary) << pages[p];
  }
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

double IntakeSeconds(const std::string& folder, const std::string& pipe) {
  CPipeClient client(pipe, ::geteuid());
  const auto dm = A4();
  const auto start = Clock::now();
  client.SendStartDoc(u"bench", 1, dm);
  for (int p = 0; p < kPages; ++p) {
    client.SendStartPage(dm);
    client.SendEndPage(Utf8ToUtf16(folder + "/page" + std::to_string(p) + ".png"), dm);
  }
  client.SendEndDoc(dm);  // answered once the package is closed
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double MinizipSeconds(const std::string& folder) {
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
    std::FILE* in = std::fopen((folder + "/page" + std::to_string(p) + ".png").c_str(), "rb");
    size_t n;
    while (in && (n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
      zipWriteInFileInZip(zip, chunk.data(), static_cast<unsigned>(n));
    }
    if (in) std::fclose(in);
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vexa-bench-intake-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  std::vector<std::string> pages;
  for (int p = 0; p < kPages; ++p) pages.push_back(PageBytes(p));

  const std::string pipe = "VexaPrintDaemonBench." + std::to_string(getpid());
  // The daemon takes no page from its own package folder.
  const std::string packages = folder + "/packages";
  std::filesystem::create_directory(packages);
  struct PackagePath {
    std::string path;
    int Remember(CPrintJob& job) {
      path = Utf16ToUtf8(job.GetPackagePath());
      return 1;
    }
  } last;
  CVexaPrintDaemon daemon;
  daemon.SetPackageFolder(packages);
  daemon.m_endDoc = MakeDelegate(&last, &PackagePath::Remember);
  daemon.Start(Utf8ToUtf16(pipe));

  double intake = 1e9, bare = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    WritePages(folder, pages);
    bare = std::min(bare, MinizipSeconds(folder));
    intake = std::min(intake, IntakeSeconds(folder, pipe));  // deletes the page files it stored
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
