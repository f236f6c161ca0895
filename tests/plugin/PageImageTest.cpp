// The page image: sizes from the DEVMODE, band copies and grey conversion,
// blank bands, clipping, mapping reuse, and the PNG file it writes.
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/DeflateWorkers.h"
#include "plugin/PageImage.h"
#include "tests/support/PageDevmode.h"

namespace {

// Paper sizes are in tenths of a millimetre, so a side measures size * dpi / 254 pixels: 254 at
// 100 dpi is exactly 100.
DEVMODEW Devmode(int16_t width, int16_t length, int16_t xdpi, int16_t ydpi, bool colour, bool portrait = true) {
  return PageDevmode(width, length, xdpi, ydpi, colour, portrait);
}

// A full-width band of one colour.
struct Band {
  std::vector<uint8_t> bits;
  BITMAPINFOHEADER header{};
  IPPARAMS parameters{};
  Band(int32_t width, int32_t rows, int32_t y, uint8_t r, uint8_t g, uint8_t b, bool blank = false) {
    // Rows are padded to a multiple of four bytes, as in a DIB: 130 pixels take 390 bytes and a
    // stride of 392. The padding stays zero.
    const int32_t stride = (24 * width + 31) / 32 * 4;
    bits.assign(static_cast<size_t>(stride) * rows, 0);
    for (int32_t i = 0; i < rows; ++i)
      for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = bits.data() + static_cast<size_t>(i) * stride + 3 * x;
        // The bytes go in red, green, blue order, and the colour case of
        // BandsAreCopiedOrTurnedGrey expects them back in that order.
        p[0] = r, p[1] = g, p[2] = b;
      }
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = rows;
    header.biBitCount = 24;
    // Only the vertical offset varies; y may be negative for a band that starts above the page.
    parameters.ptOffset = {0, y};
    parameters.bBlankBand = blank;
  }
  void PutInto(CPageImage& page) const { page.PutBand(bits.data(), header, parameters); }
};

// Owns a fresh folder and deletes it with its contents at scope exit, which also covers a test
// that an ASSERT leaves early.
class TempFolder {
 public:
  TempFolder() {
    // The template must be a writable array, because mkdtemp replaces the six X in place.
    char pattern[] = "/tmp/vexa-page-XXXXXX";
    m_path = ::mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(m_path); }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Partial pixels round up: 2100 at 300 dpi is 2480.3, so 2481 wide. Three bytes a pixel make 7443,
// padded to a stride of 7444, and 3508 rows of that need 26113552 bytes. Pixels per metre round up
// too, from 11811.02 to 11812.
TEST(PageImage, PrepareSizesThePageFromTheDevmode) {
  struct Case {
    const char* what;
    DEVMODEW dm;
    int32_t width, height;
    uint32_t stride;
    uint64_t bytes;
    uint32_t xm, ym, bits, colourType;
  } cases[] = {
      {"A4 portrait 300 dpi colour", Devmode(2100, 2970, 300, 300, true), 2481, 3508, 7444, 26113552, 11812, 11812, 24, 2},
      {"A4 landscape 300x600 colour", Devmode(2100, 2970, 300, 600, true, false), 7016, 2481, 21048, 2481ull * 21048,
       23623, 11812, 24, 2},
      {"A4 portrait 300 dpi grey", Devmode(2100, 2970, 300, 300, false), 2481, 3508, 2484, 3508ull * 2484, 11812, 11812,
       8, 0},
      {"A3 600 dpi colour", Devmode(2970, 4200, 600, 600, true), 7016, 9922, 21048, 208838256, 23623, 23623, 24, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPageImage page;
    ASSERT_TRUE(page.Prepare(c.dm));
    EXPECT_EQ(page.Width(), c.width);
    EXPECT_EQ(page.Height(), c.height);
    EXPECT_EQ(page.Stride(), c.stride);
    EXPECT_EQ(page.MappingSize(), c.bytes);
    EXPECT_EQ(page.XPixelsPerMetre(), c.xm);
    EXPECT_EQ(page.YPixelsPerMetre(), c.ym);
    EXPECT_EQ(page.BitsPerPixel(), c.bits);
    EXPECT_EQ(page.ColourType(), c.colourType);
    // Rows lie top down, one stride apart, so a higher row number means a higher address.
    EXPECT_EQ(page.Row(1) - page.Row(0), static_cast<ptrdiff_t>(c.stride));
  }
}

// A refused Prepare must leave the open page as it was: 100 at 100 dpi is 39.4, so 40 pixels wide,
// where the second size would have given 79.
TEST(PageImage, PrepareRefusesAnOpenPageAndUnusableSizes) {
  CPageImage page;
  ASSERT_TRUE(page.Prepare(Devmode(100, 100, 100, 100, true)));
  EXPECT_FALSE(page.Prepare(Devmode(200, 200, 100, 100, true)));
  EXPECT_EQ(page.Width(), 40);
  CPageImage other;
  // A zero side, a negative resolution, and a page of about 4.2 million pixels square, which would
  // need some 53 terabytes in colour.
  for (const DEVMODEW& dm : {Devmode(0, 2970, 300, 300, true), Devmode(2100, 2970, -300, 300, true),
                             Devmode(32767, 32767, 32767, 32767, true)})
    EXPECT_FALSE(other.Prepare(dm));
  EXPECT_FALSE(other.IsOpen());
}

TEST(PageImage, BandsAreCopiedOrTurnedGrey) {
  struct Case {
    uint8_t r, g, b;
    bool colour;
    // One byte for a grey pixel, three for a colour one; the check below reads as many bytes as
    // are listed here.
    std::vector<uint8_t> expected;
  } cases[] = {
      {255, 0, 0, false, {76}},     {0, 255, 0, false, {150}}, {0, 0, 255, false, {29}},
      {255, 255, 255, false, {255}}, {12, 34, 56, true, {12, 34, 56}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
    CPageImage page;
    ASSERT_TRUE(page.Prepare(Devmode(254, 254, 100, 100, c.colour)));  // 100 x 100 pixels
    // Covers rows 20 to 29, so row 25 is inside, row 19 is the last one above, and row 99 is far
    // below.
    Band(100, 10, 20, c.r, c.g, c.b).PutInto(page);
    EXPECT_EQ(std::vector<uint8_t>(page.Row(25), page.Row(25) + c.expected.size()), c.expected);
    EXPECT_EQ(page.Row(99)[0], 255) << "rows no band reached are white";
    EXPECT_EQ(page.Row(19)[0], 255);
  }
}

// White has to come from two places: Prepare, which clears what the previous page left, and a
// blank band, which covers what the same page already holds.
TEST(PageImage, BlankBandsPaintWhiteOverThePreviousPage) {
  CPageImage page;
  const DEVMODEW dm = Devmode(254, 254, 100, 100, true);
  ASSERT_TRUE(page.Prepare(dm));
  Band(100, 100, 0, 0, 0, 0).PutInto(page);
  EXPECT_EQ(page.Row(50)[0], 0);
  // The page has to be ended first, since Prepare refuses while one is open.
  page.Finish("");
  ASSERT_TRUE(page.Prepare(dm));
  EXPECT_EQ(page.Row(50)[0], 255) << "a new page starts white, not with the old pixels";
  Band(100, 100, 0, 0, 0, 0).PutInto(page);
  // The bits of this band are black, so white rows prove that the blank flag decides and the bits
  // are not copied. It covers rows 40 to 69; the checks look at both edges and at the last byte of
  // the last row.
  Band(100, 30, 40, 0, 0, 0, /*blank=*/true).PutInto(page);
  EXPECT_EQ(page.Row(39)[0], 0);
  EXPECT_EQ(page.Row(40)[0], 255);
  EXPECT_EQ(page.Row(69)[3 * 99 + 2], 255);
  EXPECT_EQ(page.Row(70)[0], 0);
}

// Whiten lets the next Prepare skip painting the page white; whatever the
// order of sizes, a prepared page is white in every byte.
TEST(PageImage, APageStartsWhiteWhetherOrNotTheLastOneWasWhitened) {
  struct Case {
    const char* what;
    // At 254 dpi a tenth of a millimetre is one pixel, so these numbers serve as paper sizes and
    // pixel sizes alike.
    int16_t first, drawn, next;  // pixels square: a page prepared first, the one drawn, the next
    bool whitened;
  } cases[] = {
      {"whitened, the same size next", 100, 100, 100, true},
      {"whitened, a smaller one next", 100, 100, 50, true},
      {"whitened, a larger one in the same mapping", 200, 100, 150, true},
      {"whitened, a larger one in a new mapping", 100, 100, 150, true},
      {"not whitened", 100, 100, 100, false},
  };
  // Looks at the pixel bytes only, not at the padding after them, and needs a colour page for its
  // three bytes a pixel.
  const auto allWhite = [](const CPageImage& page) {
    for (int32_t y = 0; y < page.Height(); ++y)
      for (int32_t x = 0; x < page.Width() * 3; ++x)
        if (page.Row(y)[x] != 0xFF) return false;
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPageImage page;
    ASSERT_TRUE(page.Prepare(Devmode(c.first, c.first, 254, 254, true)));
    // Closing keeps the mapping for later pages, so this first size decides how much room the next
    // ones find.
    page.Close();
    ASSERT_TRUE(page.Prepare(Devmode(c.drawn, c.drawn, 254, 254, true)));
    Band(c.drawn, c.drawn, 0, 0, 0, 0).PutInto(page);
    // Has to come after the drawing and before Close, while the page's size is still the one that
    // was drawn.
    if (c.whitened) page.Whiten();
    page.Close();
    ASSERT_TRUE(page.Prepare(Devmode(c.next, c.next, 254, 254, true)));
    EXPECT_TRUE(allWhite(page));
    // Drawn on and closed without Whiten: the next one is painted again.
    Band(c.next, c.next, 0, 0, 0, 0).PutInto(page);
    page.Close();
    ASSERT_TRUE(page.Prepare(Devmode(c.next, c.next, 254, 254, true)));
    EXPECT_TRUE(allWhite(page)) << "drawn after the whitening";
  }
}

// A band may overhang any edge except the left in these cases, and the source rows must still be
// stepped by the band's own stride: 392 bytes for 130 pixels, against the page's 300.
TEST(PageImage, BandsAreCutAtThePageEdges) {
  CPageImage page;
  ASSERT_TRUE(page.Prepare(Devmode(254, 254, 100, 100, true)));  // 100 x 100, stride 300
  Band(130, 256, 90, 1, 2, 3).PutInto(page);                     // wider and taller than the rest of the page
  EXPECT_EQ(page.Row(99)[3 * 99], 1);
  EXPECT_EQ(page.Row(89)[0], 255);
  // The first ten source rows fall above the page and are skipped; the other ten land on rows 0 to
  // 9.
  Band(100, 20, -10, 7, 7, 7).PutInto(page);  // starts above the page
  EXPECT_EQ(page.Row(9)[0], 7);
  EXPECT_EQ(page.Row(10)[0], 255);
  // The header and offset describe row 0, which would turn black if the call drew anything; it
  // keeps its 7.
  page.PutBand(nullptr, Band(100, 1, 0, 0, 0, 0).header, IPPARAMS{});  // no bits: ignored
  EXPECT_EQ(page.Row(0)[0], 7);
}

// The mapping outlives the page, so pages of one job share it. The counter tells reuse from
// replacement, which the size alone could not.
TEST(PageImage, MappingIsReusedWhileLargeEnoughAndReplacedWhenNot) {
  CPageImage page;
  ASSERT_TRUE(page.Prepare(Devmode(2100, 2970, 150, 150, true)));
  page.Finish("");
  ASSERT_TRUE(page.Prepare(Devmode(2100, 2970, 150, 150, true)));
  page.Finish("");
  ASSERT_TRUE(page.Prepare(Devmode(2100, 2970, 100, 100, false)));  // smaller: still fits
  page.Finish("");
  EXPECT_EQ(page.MappingsCreated(), 1u);
  const uint64_t size = page.MappingSize();
  // A3 has twice the area of the A4 page that the mapping was made for, so it cannot fit.
  ASSERT_TRUE(page.Prepare(Devmode(2970, 4200, 150, 150, true)));
  EXPECT_EQ(page.MappingsCreated(), 2u);
  EXPECT_GT(page.MappingSize(), size);
  // Called with the page still open: Teardown both closes the page and gives up the mapping, where
  // Finish keeps the mapping.
  page.Teardown();
  EXPECT_EQ(page.MappingSize(), 0u);
  EXPECT_FALSE(page.IsOpen());
}

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Walks the file from behind the 8-byte signature. A chunk is a big-endian length, a four-letter
// type, the data and a CRC, so the next one starts 12 + n bytes on.
std::vector<Chunk> ReadChunks(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  std::vector<Chunk> chunks;
  for (size_t at = 8; at + 12 <= bytes.size();) {
    // Each byte is widened before the shift, as a plain int could not hold a high byte moved up by
    // 24.
    const uint32_t n = uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
                       bytes[at + 3];
    Chunk c{std::string(bytes.begin() + at + 4, bytes.begin() + at + 8), {}};
    c.data.assign(bytes.begin() + at + 8, bytes.begin() + at + 8 + n);
    chunks.push_back(c);
    at += 12 + n;
  }
  return chunks;
}

// The file is checked three ways: by its list of chunks, by libpng's simplified reader for the
// pixels, and by the full reader for resolution and time, which the simplified one does not hand
// out.
TEST(PageImage, FinishWritesAPngWithOnlyHeaderResolutionAndTime) {
  TempFolder folder;
  CPageImage page;
  ASSERT_TRUE(page.Prepare(Devmode(254, 508, 100, 200, false)));  // 100 x 400 grey
  Band(100, 10, 0, 255, 0, 0).PutInto(page);
  const std::string path = page.Finish(folder.Path());
  EXPECT_FALSE(page.IsOpen());
  const std::string name = std::filesystem::path(path).filename();
  EXPECT_EQ(name.substr(name.size() - 4), ".TMP");
  // The first character that is not an upper-case hexadecimal digit must be the dot of the suffix,
  // so the whole stem is hexadecimal.
  EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF"), name.size() - 4);

  std::vector<std::string> types;
  // The number of IDAT chunks depends on how the data was split, so they are left out of the
  // comparison.
  for (const Chunk& c : ReadChunks(path))
    if (c.type != "IDAT") types.push_back(c.type);
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "pHYs", "tIME", "IEND"}));

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
  EXPECT_EQ(image.width, 100u);
  EXPECT_EQ(image.height, 400u);
  EXPECT_EQ(image.format, PNG_FORMAT_GRAY);
  // The row stride of 0 passed below asks for packed rows, so row y starts at 100 * y.
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  EXPECT_EQ(pixels[0], 76);
  // The first pixel of row 10, just below the red band of rows 0 to 9.
  EXPECT_EQ(pixels[100 * 10], 255);

  // pHYs: 3937 x 7874 pixels per metre, unit metre.
  FILE* f = std::fopen(path.c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  // Reads up to the first IDAT, so finding both chunks afterwards also shows that they precede the
  // image data.
  png_read_info(png, info);
  png_uint_32 xm = 0, ym = 0;
  int unit = -1;
  EXPECT_TRUE(png_get_pHYs(png, info, &xm, &ym, &unit));
  // 100 dpi is 3937.008 pixels per metre and 200 dpi is 7874.016; both round up.
  EXPECT_EQ(xm, 3938u);
  EXPECT_EQ(ym, 7875u);
  EXPECT_EQ(unit, PNG_RESOLUTION_METER);
  png_timep stamp = nullptr;
  EXPECT_TRUE(png_get_tIME(png, info, &stamp));
  // The stamp points into the info struct, so it is read before that is destroyed.
  EXPECT_GE(stamp->year, 2024);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
}

// Both writers, libpng's own and the one in blocks, must report the failure and leave the page
// open. That is also what lets one page serve all four attempts.
TEST(PageImage, AWriteThatRunsOutOfSpaceOrIsStoppedFails) {
  CPageImage page;
  ASSERT_TRUE(page.Prepare(Devmode(2540, 2540, 100, 100, true)));
  const std::atomic<bool> stopped{true};
  TempFolder folder;
  CDeflateWorkers workers;
  ASSERT_TRUE(workers.Start(2));
  // The cast gives both list entries one type; a bare nullptr would leave the loop's list without
  // one.
  for (CDeflateWorkers* blocks : {static_cast<CDeflateWorkers*>(nullptr), &workers}) {
    SCOPED_TRACE(blocks ? "in blocks" : "by libpng");
    // Every write to /dev/full fails with no space left, though opening it succeeds.
    EXPECT_FALSE(page.WritePng("/dev/full", PngSpeed::kStandard, nullptr, blocks));
    EXPECT_FALSE(page.WritePng(folder.Path() + "/stopped.png", PngSpeed::kStandard, &stopped, blocks));
    EXPECT_TRUE(page.IsOpen());
  }
}

// Unlike WritePng, Finish ends the page even when the file cannot be made. It reports the failure
// on stderr and leaves no file at the path it returns.
TEST(PageImage, AFailedWriteStillClosesThePage) {
  CPageImage page;
  ASSERT_TRUE(page.Prepare(Devmode(254, 254, 100, 100, true)));
  testing::internal::CaptureStderr();
  const std::string path = page.Finish("/nonexistent-folder");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("could not write"), std::string::npos);
  EXPECT_FALSE(page.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
