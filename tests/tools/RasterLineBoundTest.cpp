// The filter host's bound on a raster line, driven with the stub plug-in:
// a header may claim lines up to those of the widest page it takes, and
// no longer, since the host holds one line of the claimed length.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"
#include "tools/rastertovexa/DriverHost.h"
#include "tools/rastertovexa/RasterJob.h"

namespace {

// One RGB page of one pixel by two rows whose lines are lineBytes long;
// order and space, when given, then overwrite those header fields in the
// stream with raw numbers (libcups writes only what it knows, but reads
// whatever a stream holds).
platform::UniqueFd OnePixelPage(uint32_t lineBytes, uint32_t order = CUPS_ORDER_CHUNKED,
                                uint32_t space = CUPS_CSPACE_SRGB) {
  platform::UniqueFd fd(::memfd_create("raster", MFD_CLOEXEC));
  cups_raster_t* out = cupsRasterOpen(fd.Get(), CUPS_RASTER_WRITE);
  cups_page_header2_t h{};
  std::strcpy(h.cupsPageSizeName, "A4");
  h.cupsWidth = 1;
  h.cupsHeight = 2;
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = 24;
  h.cupsBytesPerLine = lineBytes;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = CUPS_CSPACE_SRGB;
  h.NumCopies = 1;
  EXPECT_TRUE(cupsRasterWriteHeader2(out, &h));
  const std::vector<uint8_t> line(lineBytes, 0x40);
  for (int y = 0; y < 2; ++y) EXPECT_EQ(cupsRasterWritePixels(out, const_cast<uint8_t*>(line.data()), lineBytes), lineBytes);
  cupsRasterClose(out);
  // The header follows the 4-byte sync word, in this machine's byte order.
  constexpr off_t kHeader = 4;
  EXPECT_EQ(::pwrite(fd.Get(), &order, sizeof order, kHeader + offsetof(cups_page_header2_t, cupsColorOrder)), 4);
  EXPECT_EQ(::pwrite(fd.Get(), &space, sizeof space, kHeader + offsetof(cups_page_header2_t, cupsColorSpace)), 4);
  EXPECT_EQ(::lseek(fd.Get(), 0, SEEK_SET), 0);
  return fd;
}

TEST(RasterJob, ALineMayBeAsLongAsTheWidestPagesAndNoLonger) {
  struct Case {
    uint32_t lineBytes;
    CRasterJob::Result result;
  } cases[] = {
      {3, CRasterJob::Result::kDone},
      {CRasterJob::kMaxLineBytes, CRasterJob::Result::kDone},
      // The next length libcups reads for RGB: lines hold whole pixels.
      {CRasterJob::kMaxLineBytes + 3, CRasterJob::Result::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lineBytes);
    CDriverHost host;
    ASSERT_TRUE(host.Load(VEXA_STUB_PLUGIN));
    platform::UniqueFd raster = OnePixelPage(c.lineBytes);
    CRasterJob job(CJobOptions{}, u"Line", 5);
    testing::internal::CaptureStderr();
    EXPECT_EQ(job.Run(raster.Get(), host), c.result);
    const std::string log = testing::internal::GetCapturedStderr();
    if (c.result == CRasterJob::Result::kFailed) {
      EXPECT_NE(log.find("ERROR: unsupported raster on page 1"), std::string::npos) << log;
    }
    host.Unload();
  }
}

// Enumerated header fields holding numbers no enumerator has (as a damaged
// stream gives them) are refused as unsupported, and read without undefined
// behaviour (the sanitizer build stops at an invalid enum load).
TEST(RasterJob, HeaderFieldsNoEnumeratorNamesAreRefused) {
  const struct Case {
    const char* what;
    uint32_t order;
    uint32_t space;
  } cases[] = {
      {"colour order", 0x30000, CUPS_CSPACE_SRGB},
      {"colour space", CUPS_ORDER_CHUNKED, 0x30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDriverHost host;
    ASSERT_TRUE(host.Load(VEXA_STUB_PLUGIN));
    platform::UniqueFd raster = OnePixelPage(3, c.order, c.space);
    CRasterJob job(CJobOptions{}, u"Damaged", 6);
    testing::internal::CaptureStderr();
    EXPECT_EQ(job.Run(raster.Get(), host), CRasterJob::Result::kFailed);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR: unsupported raster on page 1"), std::string::npos) << log;
    host.Unload();
  }
}

}  // namespace
