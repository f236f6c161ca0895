// Reads arbitrary bytes as a downloaded job package, and as a page image
// inside a well-formed package, as the job forms do.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "intake/JobPackageReader.h"
#include "tests/intake/PackageFixture.h"

namespace {

// One private folder for the run, removed at exit.
const std::string& ScratchFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/vexa-package-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "");
  }();
  static const int removal = std::atexit([] {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  });
  (void)removal;
  return folder;
}

std::string ScratchFile(const char* name) { return ScratchFolder() + "/" + name; }

void ReadAll(const std::string& path) {
  CJobPackageLimits limits;
  limits.pageImageBytes = 3u << 20;  // the fuzzer's memory, not the bound, is what is small here
  CJobPackageReader reader(limits);
  std::string why;
  if (!reader.Open(path, why)) return;
  CJobTicket ticket;
  reader.ReadTicket(ticket, why);
  CPageBitmap page;
  reader.ReadPage("PAGE0000.PNG", page, why);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ScratchFolder().empty()) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string raw = ScratchFile("raw.zip");
  { std::ofstream(raw, std::ios::binary) << bytes; }
  ReadAll(raw);

  CTestPackage package;
  package.Add("Metadata.xml", bytes);
  package.Add("PAGE0000.PNG", bytes);
  const std::string wrapped = ScratchFile("wrapped.zip");
  if (package.Write(wrapped)) ReadAll(wrapped);
  return 0;
}
