// Pages compressed in row blocks on several threads: the same pixels and the
// same row filters as libpng's own file, any block size, any number of
// threads; a stream with a damaged block is refused by libpng's reader.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/DeflateWorkers.h"
#include "plugin/PageImage.h"
#include "plugin/PngBlockEncoder.h"
#include "tests/support/PageDevmode.h"

namespace {

struct Picture {
  const char* what;
  int16_t width, height;
  bool colour;
  // A plain function pointer, which the table's lambdas convert to because they capture nothing;
  // all randomness comes in through the noise argument.
  uint8_t (*pixel)(int x, int y, int channel, uint32_t noise);
};

// Every filter wins somewhere across these, equal sums are common in the
// few-valued ones, and the sizes that leave libpng fewer filters are here.
const Picture kPictures[] = {
    {"text lines", 301, 207, true,
     [](int x, int y, int, uint32_t n) -> uint8_t { return (y % 20 < 12 && (x * 7 + y * 3 + n % 5) % 9 < 3) ? 20 : 255; }},
    {"noisy photograph", 257, 131, true,
     [](int x, int y, int c, uint32_t n) -> uint8_t { return static_cast<uint8_t>(x / 3 + y * c + n % 24); }},
    {"smooth gradient", 180, 90, true,
     [](int x, int y, int c, uint32_t) -> uint8_t { return static_cast<uint8_t>(x + 2 * y + 40 * c); }},
    {"few values", 37, 300, true,
     [](int, int, int, uint32_t n) -> uint8_t { return static_cast<uint8_t>((n % 4) * 85 + (n % 3 == 0) * 128); }},
    {"blank", 64, 64, true, [](int, int, int, uint32_t) -> uint8_t { return 255; }},
    {"grey noise", 199, 77, false,
     [](int x, int, int, uint32_t n) -> uint8_t { return static_cast<uint8_t>(x * 5 + n % 64); }},
    {"one column", 1, 120, true,
     [](int, int y, int c, uint32_t n) -> uint8_t { return static_cast<uint8_t>(y * c + n % 7); }},
    {"one row", 150, 1, true, [](int x, int, int c, uint32_t n) -> uint8_t { return static_cast<uint8_t>(x * c + n % 9); }},
    {"one pixel", 1, 1, true, [](int, int, int c, uint32_t) -> uint8_t { return static_cast<uint8_t>(60 * c); }},
    {"two by two grey", 2, 2, false, [](int x, int y, int, uint32_t) -> uint8_t { return static_cast<uint8_t>(x * 200 + y); }},
};

// Returns void because the ASSERT macros need it. A failed one leaves only this function, not the
// test that called it.
void Paint(CPageImage& page, const Picture& p) {
  // 254 dpi: the paper's tenths of a millimetre are its pixels.
  ASSERT_TRUE(page.Prepare(PageDevmode(p.width, p.height, 254, 254, p.colour)));
  ASSERT_EQ(page.Width(), p.width);
  const int32_t stride = (24 * p.width + 31) / 32 * 4;
  // The band is 24-bit even for grey pictures; the page turns it grey while copying.
  std::vector<uint8_t> bits(static_cast<size_t>(stride) * p.height);
  // A fixed seed gives the same picture on every run, so a failing row can be reproduced.
  uint32_t noise = 12345;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int k = 0; k < 3; ++k) {
        noise = noise * 1103515245u + 12345u;
        // The upper half of the generator's state is used, since the low bits of such a generator
        // repeat after a few steps.
        bits[static_cast<size_t>(y) * stride + 3 * x + k] = p.pixel(x, y, k, noise >> 16);
      }
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = p.width;
  header.biHeight = p.height;
  header.biBitCount = 24;
  page.PutBand(bits.data(), header, IPPARAMS{});
}

// Collects the encoder's output in memory through a sink that accepts everything. The small block
// sizes passed by the tests give many blocks even on small pages.
std::vector<uint8_t> InBlocks(const CPageImage& page, CDeflateWorkers& workers, size_t blockBytes,
                              PngSpeed speed = PngSpeed::kStandard) {
  std::vector<uint8_t> file;
  const bool written = CPngBlockEncoder::Write(page, speed, workers, nullptr, [&](const uint8_t* p, size_t n) {
    file.insert(file.end(), p, p + n);
    return true;
  }, blockBytes);
  EXPECT_TRUE(written);
  return file;
}

// Writes the reference file: without workers WritePng leaves the compression to libpng. The caller
// keeps the descriptor, so it is closed here.
std::vector<uint8_t> ByLibpng(const CPageImage& page, PngSpeed speed = PngSpeed::kStandard) {
  char pattern[] = "/tmp/vexa-blocks-XXXXXX";
  const int fd = ::mkstemp(pattern);
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(page.WritePng(fd, speed, nullptr, nullptr));
  std::vector<uint8_t> file;
  // Opened again by name to read from the start, because the descriptor's own position is at the
  // end of what was written.
  FILE* f = std::fopen(pattern, "rb");
  for (int c; (c = std::fgetc(f)) != EOF;) file.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  ::close(fd);
  ::unlink(pattern);
  return file;
}

struct Chunk {
  size_t at;  // of its length field
  std::string type;
  std::vector<uint8_t> data;
};

uint32_t Get32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Expects a whole PNG file. The walk starts behind the 8-byte signature and moves 12 + n bytes per
// chunk, for length, type and CRC around n bytes of data.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& file) {
  std::vector<Chunk> chunks;
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t n = Get32(&file[at]);
    chunks.push_back({at, std::string(file.begin() + at + 4, file.begin() + at + 8),
                      std::vector<uint8_t>(file.begin() + at + 8, file.begin() + at + 8 + n)});
    at += 12 + n;
  }
  return chunks;
}

// The reverse of Chunks: lengths and CRCs are computed anew from the data, so chunks may be
// changed, dropped or swapped in between.
std::vector<uint8_t> Rebuild(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Chunk& c : chunks) {
    const uint32_t n = static_cast<uint32_t>(c.data.size());
    // The CRC of a PNG chunk covers type and data but not the length, so those two are joined
    // first.
    std::vector<uint8_t> typed(c.type.begin(), c.type.end());
    typed.insert(typed.end(), c.data.begin(), c.data.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size())));
    for (const uint32_t v : {n}) file.insert(file.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    file.insert(file.end(), typed.begin(), typed.end());
    file.insert(file.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  }
  return file;
}

// The filtered rows the IDAT stream holds; empty when it does not inflate.
std::vector<uint8_t> FilteredRows(const std::vector<uint8_t>& file, size_t expected) {
  std::vector<uint8_t> stream;
  for (const Chunk& c : Chunks(file))
    if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
  // One byte more than expected, so that a stream one byte too long shows up as a wrong size.
  std::vector<uint8_t> rows(expected + 1);
  uLongf size = static_cast<uLongf>(rows.size());
  // Succeeds only for a complete zlib stream whose Adler-32 matches, so it checks the joined
  // blocks and their common checksum together.
  if (uncompress(rows.data(), &size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return {};
  rows.resize(size);
  return rows;
}

// The pixels libpng's reader makes of a file; false when it refuses it.
bool Decode(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // This step only reads the header; damaged image data shows when the pixels are read below.
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  pixels.assign(PNG_IMAGE_SIZE(image), 0);
  const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
  png_image_free(&image);
  return read;
}

// The filter type is the first byte of each row. Where it and the decoded pixels both match
// libpng's, the filtered rows match too, while the compressed bytes are free to differ.
TEST(PngBlockEncoder, PagesInBlocksDecodeToLibpngsPixelsWithLibpngsRowFilters) {
  // The first one is never started, so the page has to be finished without any worker thread.
  CDeflateWorkers none, three;
  ASSERT_TRUE(three.Start(3));
  for (const Picture& p : kPictures) {
    SCOPED_TRACE(p.what);
    CPageImage page;
    Paint(page, p);
    // One filter byte plus the pixels: 301 colour pixels make 1 + 903 = 904 bytes.
    const size_t lineBytes = 1 + static_cast<size_t>(p.width) * page.BitsPerPixel() / 8;
    const std::vector<uint8_t> reference = ByLibpng(page);
    std::vector<uint8_t> expected;
    ASSERT_TRUE(Decode(reference, expected));
    const std::vector<uint8_t> libpngRows = FilteredRows(reference, lineBytes * p.height);
    ASSERT_EQ(libpngRows.size(), lineBytes * p.height);
    // A row per block (each block its own stream made to go on), a few
    // rows per block, and the whole page in one.
    for (const size_t blockBytes : {size_t{1}, 3 * lineBytes + 5, CPngBlockEncoder::kBlockBytes}) {
      for (CDeflateWorkers* workers : {&none, &three}) {
        SCOPED_TRACE(testing::Message() << blockBytes << " bytes a block, " << workers->Threads() << " threads");
        const std::vector<uint8_t> file = InBlocks(page, *workers, blockBytes);
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(Decode(file, pixels));
        EXPECT_EQ(pixels, expected);
        const std::vector<uint8_t> rows = FilteredRows(file, libpngRows.size());
        ASSERT_EQ(rows.size(), libpngRows.size()) << "one zlib stream, its checksum right";
        for (int32_t y = 0; y < p.height; ++y) ASSERT_EQ(rows[y * lineBytes], libpngRows[y * lineBytes]) << "row " << y;
      }
    }
    // Fast: less effort, the same pixels.
    std::vector<uint8_t> pixels;
    // Row filters are not compared here, because Fast need not choose the ones of libpng's
    // standard file.
    ASSERT_TRUE(Decode(InBlocks(page, three, 3 * lineBytes, PngSpeed::kFast), pixels));
    EXPECT_EQ(pixels, expected);
  }
}

// Blocks of 10 rows split the 131 rows into 14 IDAT chunks, the last with a single row. The time
// chunk is compared by type only, as the two files are written at different moments.
TEST(PngBlockEncoder, HeaderChunksAreLibpngsAndBlocksHaveAChunkEach) {
  CDeflateWorkers workers;
  CPageImage page;
  Paint(page, kPictures[1]);
  // The picture is 257 pixels wide in colour, so a row has 771 bytes and its filter byte.
  const size_t lineBytes = 1 + 257 * 3;
  const std::vector<Chunk> blocks = Chunks(InBlocks(page, workers, 10 * lineBytes));
  const std::vector<Chunk> reference = Chunks(ByLibpng(page));
  std::vector<std::string> types;
  for (const Chunk& c : blocks) types.push_back(c.type);
  std::vector<std::string> expected = {"IHDR", "pHYs", "tIME"};
  expected.insert(expected.end(), (131 + 9) / 10, "IDAT");
  expected.push_back("IEND");
  EXPECT_EQ(types, expected);
  EXPECT_EQ(blocks[0].data, reference[0].data) << "IHDR";
  EXPECT_EQ(blocks[1].data, reference[1].data) << "pHYs";
  // Index 3 is the first IDAT, after the three header chunks, and it alone starts with the
  // two-byte zlib header.
  EXPECT_EQ(blocks[3].data[0], 0x78);
  EXPECT_EQ(blocks[3].data[1], 0x9C) << "zlib's default level, as libpng writes it";
}

// A damaged block inside the stream must not decode to a page: libpng's
// reader refuses it (each chunk's CRC made right, so zlib sees the damage).
TEST(PngBlockEncoder, AStreamWithADamagedBlockIsRefused) {
  CDeflateWorkers workers;
  ASSERT_TRUE(workers.Start(2));
  CPageImage page;
  Paint(page, kPictures[1]);
  struct Case {
    const char* what;
    // Gets the whole list, not one chunk, since two of the cases remove or exchange blocks.
    void (*damage)(std::vector<Chunk>& chunks, size_t middle);
  } cases[] = {
      {"a block of a type that does not exist",
       [](std::vector<Chunk>& c, size_t m) { c[m].data[0] |= 0x06; }},
      {"its flush marker broken",
       [](std::vector<Chunk>& c, size_t m) { c[m].data[c[m].data.size() - 1] ^= 0x01; }},
      {"a byte inside it changed",
       [](std::vector<Chunk>& c, size_t m) { c[m].data[c[m].data.size() / 2] ^= 0x40; }},
      {"the block left out", [](std::vector<Chunk>& c, size_t m) { c.erase(c.begin() + static_cast<long>(m)); }},
      {"two blocks swapped", [](std::vector<Chunk>& c, size_t m) { std::swap(c[m].data, c[m + 1].data); }},
  };
  for (const PngSpeed speed : {PngSpeed::kStandard, PngSpeed::kFast}) {
    SCOPED_TRACE(speed == PngSpeed::kFast ? "Fast" : "Standard");
    const std::vector<Chunk> good = Chunks(InBlocks(page, workers, 8 * (1 + 257 * 3), speed));
    // Three header chunks and then the seventh block. With 8 rows a block the 131 rows make 17
    // blocks, so there is a following one to swap with.
    const size_t middle = 3 + 6;  // an IDAT well inside the stream
    ASSERT_EQ(good[middle].type, "IDAT");
    std::vector<uint8_t> pixels;
    // Shows that taking the file apart and rebuilding it does no harm, so the refusals below come
    // from the damage alone.
    ASSERT_TRUE(Decode(Rebuild(good), pixels)) << "the undamaged file";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<Chunk> chunks = good;
      c.damage(chunks, middle);
      EXPECT_FALSE(Decode(Rebuild(chunks), pixels));
    }
  }
}

// Two ways to end a write early, by the sink and by the stop flag. In both the encoder reports
// failure and keeps the page open, because closing it is up to the caller.
TEST(PngBlockEncoder, ARefusedWriteOrAStopFailsAndLeavesThePageToTheCaller) {
  CDeflateWorkers workers;
  ASSERT_TRUE(workers.Start(2));
  CPageImage page;
  Paint(page, kPictures[0]);
  const std::atomic<bool> stopped{true};
  size_t written = 0;
  // Refuses once 200 bytes have been offered. Signature, IHDR, pHYs and tIME take 8 + 25 + 21 + 19
  // = 73, so the refusal comes among the image data, with blocks of later rows still to do.
  const auto counting = [&](const uint8_t*, size_t n) { return (written += n) < 200; };
  EXPECT_FALSE(CPngBlockEncoder::Write(page, PngSpeed::kStandard, workers, nullptr, counting, 1000));
  EXPECT_FALSE(CPngBlockEncoder::Write(page, PngSpeed::kStandard, workers, &stopped,
                                       [](const uint8_t*, size_t) { return true; }, 1000));
  EXPECT_TRUE(page.IsOpen());
  // A block left in the queue would still refer to this page's rows after the page is gone, so the
  // queue must be empty once Write has returned.
  EXPECT_FALSE(workers.RunOne()) << "no block of the page is left queued";
}

}  // namespace
