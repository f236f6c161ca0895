// Arbitrary bytes as the raster stream the filter reads, through libcups'
// reader into the filter host, with the stub plug-in (StubRenderPlugin.cpp)
// in place of the real one: headers of any size, bit depth, colour space,
// order and page count must be refused or handled without reading outside
// a buffer, allocating what a header merely claims, or breaking the
// driver's call order.
//
// The first byte picks the job's orientation and the stream's sync word;
// the rest follows the sync word. Only the uncompressed encodings are
// fuzzed: for compressed ones libcups' own decoder allocates a line buffer
// of whatever a header claims before the host sees the header, and the
// host's handling of a page does not depend on the encoding.
//
// Pages the host is meant to take (up to its 1 GiB page bound) are left out
// of the run when a header claims more than kMaxFuzzPageBytes: an honest
// large page would trip the fuzzer's allocation limit and say nothing about
// the host. Claims beyond the host's bound stay in, as the host must refuse
// them before allocating.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/UniqueFd.h"
#include "tools/rastertovexa/DriverHost.h"
#include "tools/rastertovexa/RasterJob.h"

namespace {

constexpr uint64_t kMaxFuzzPageBytes = uint64_t{32} << 20;
constexpr uint64_t kHostPageBound = uint64_t{1} << 30;

constexpr const char* kOptions[] = {"", "landscape", "orientation-requested=5", "orientation-requested=3"};
// Version 1 and 3, each in the machine's byte order and the other.
constexpr char kSyncWords[][5] = {"tSaR", "3SaR", "RaSt", "RaS3"};

platform::UniqueFd StreamOf(const char* sync, const uint8_t* data, size_t size) {
  platform::UniqueFd fd(::memfd_create("raster", MFD_CLOEXEC));
  if (!fd.IsValid() || ::write(fd.Get(), sync, 4) != 4) std::abort();
  for (size_t at = 0; at < size;) {
    const ssize_t n = ::write(fd.Get(), data + at, size - at);
    if (n <= 0) std::abort();
    at += static_cast<size_t>(n);
  }
  if (::lseek(fd.Get(), 0, SEEK_SET) != 0) std::abort();
  return fd;
}

// Whether some page header of the stream claims a page between the
// fuzzer's limit and the host's own bound.
bool ClaimsLargePage(const char* sync, const uint8_t* data, size_t size) {
  platform::UniqueFd fd = StreamOf(sync, data, size);
  std::unique_ptr<cups_raster_t, void (*)(cups_raster_t*)> raster(cupsRasterOpen(fd.Get(), CUPS_RASTER_READ),
                                                                   cupsRasterClose);
  if (!raster) return false;
  cups_page_header2_t header;
  std::vector<uint8_t> skip(65536);
  while (cupsRasterReadHeader2(raster.get(), &header)) {
    const uint64_t claim = uint64_t{header.cupsWidth} * 3 * header.cupsHeight;
    const uint64_t line = header.cupsBytesPerLine;
    if (claim > kMaxFuzzPageBytes && claim <= kHostPageBound) return true;
    // On to the next header; a stream that ends early ends the scan.
    uint64_t left = line * header.cupsHeight;
    while (left > 0) {
      const auto n = static_cast<unsigned>(left < skip.size() ? left : skip.size());
      if (cupsRasterReadPixels(raster.get(), skip.data(), n) != n) return false;
      left -= n;
    }
  }
  return false;
}

CDriverHost& Host() {
  // Loaded once: the stub stays in the process, as the plug-in does in
  // the filter, and is driven through one document per input.
  static CDriverHost host;
  static const bool loaded = host.Load(VEXA_STUB_PLUGIN);
  if (!loaded) std::abort();
  return host;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* options = kOptions[data[0] % 4];
  const char* sync = kSyncWords[(data[0] >> 2) % 4];
  ++data;
  --size;
  if (ClaimsLargePage(sync, data, size)) return -1;  // kept out of the corpus
  platform::UniqueFd fd = StreamOf(sync, data, size);
  CRasterJob job(CJobOptions::Parse(options, 1, "VexaPrint"), u"fuzz", 1);
  job.Run(fd.Get(), Host());
  return 0;
}
