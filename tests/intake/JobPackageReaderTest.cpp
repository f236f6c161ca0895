// Reading downloaded job packages: the ticket and pages of a good package,
// and damaged, hostile and over-large ones refused with a reason, at their
// bounds.
#include <gtest/gtest.h>

#include <fstream>

#include "intake/JobPackageReader.h"
#include "tests/intake/PackageFixture.h"
#include "tests/intake/PipeTestSupport.h"
#include "tests/support/PeakResident.h"

namespace {

// An 8-bit RGBA image (colour type 6); with pixels false only its header
// and an empty data chunk, so that it announces a size it does not have.
std::string MakeRgbaPng(uint32_t width, uint32_t height, bool pixels = true) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  PutBigEndian(ihdr, width);
  PutBigEndian(ihdr, height);
  // The length is given because the text holds zero bytes, at the first of which a plain literal
  // would end. The bytes are bit depth 8, colour type 6, then compression, filter and interlace
  // methods 0.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  PutChunk(png, "IHDR", ihdr);
  std::string raw;
  if (pixels) {
    for (uint32_t y = 0; y < height; ++y) {
      // A PNG row starts with its filter type, here 0 for none. A 6 x 5 image thus has 5 rows of 1
      // + 24 bytes, 125 in all, of which 120 are pixels.
      raw.push_back('\0');
      raw.append(static_cast<size_t>(width) * 4, '\x7F');
    }
  }
  // compressBound gives the largest size the result can need; compress2 then sets size to the
  // length really used, to which the buffer is cut. Without pixels the input is empty, which still
  // makes a valid stream.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
  packed.resize(size);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", "");
  return png;
}

class JobPackageReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = MakeScratchFolder(); }
  void TearDown() override { RemoveFolder(folder); }

  std::string Write(const CTestPackage& package) {
    // The running number gives each file of a test a path of its own.
    const std::string path = folder + "/p" + std::to_string(++count) + ".zip";
    EXPECT_TRUE(package.Write(path));
    return path;
  }
  std::string WriteBytes(const std::string& bytes) {
    const std::string path = folder + "/b" + std::to_string(++count) + ".zip";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string folder;
  int count = 0;
};

TEST_F(JobPackageReaderTest, ReadsTheTicketAndPagesByNameIgnoringCase) {
  CTestPackage package;
  package.Add("Metadata.xml", TicketXml(MakeTicket(u"季度报告.pdf", 2)));
  package.Add("page0000.png", MakePng(40, 30));
  package.Add("PAGE0001.PNG", MakePng(3, 5));
  CJobPackageReader reader;
  std::string why;
  ASSERT_TRUE(reader.Open(Write(package), why)) << why;
  CJobTicket ticket;
  ASSERT_TRUE(reader.ReadTicket(ticket, why)) << why;
  EXPECT_EQ(ticket.DocName, u"季度报告.pdf");
  ASSERT_EQ(ticket.FixedPages.GetCount(), 2u);
  EXPECT_EQ(ticket.FixedPages.GetAt(1)->Filename, u"PAGE0001.PNG");

  CPageBitmap page;
  ASSERT_TRUE(reader.ReadPage("PAGE0000.PNG", page, why)) << why;  // stored as page0000.png
  EXPECT_EQ(page.width, 40u);
  EXPECT_EQ(page.height, 30u);
  EXPECT_EQ(page.channels, 3u);
  // Guards the index below, as pixels may hold fewer bytes than the size promises.
  ASSERT_GE(page.pixels.size(), page.stride * 30);
  // Row 10, then 10 pixels of 3 channels, then channel 1. Rows are stride bytes apart, which need
  // not be 3 * width.
  EXPECT_EQ(page.pixels[page.stride * 10 + 3 * 10 + 1], 120);  // green of an inner pixel
  ASSERT_TRUE(reader.ReadPage("page0001.png", page, why)) << why;
  EXPECT_EQ(page.width, 3u);
}

TEST_F(JobPackageReaderTest, DamagedPackagesAreRefusedWithAReason) {
  const std::string ticket = TicketXml(MakeTicket(u"doc", 1));
  CTestPackage good;
  good.Add("Metadata.xml", ticket);
  good.Add("PAGE0000.PNG", MakePng(8, 8));
  std::ifstream in(Write(good), std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  CTestPackage noTicket;
  noTicket.Add("PAGE0000.PNG", MakePng(8, 8));
  CTestPackage notXml;
  notXml.Add("Metadata.xml", "\x01\x02 not xml <<<");

  struct Case {
    const char* what;
    std::string path;
    // Open reads the archive's directory, so a missing or unreadable ticket shows up at
    // ReadTicket. The directory case loses 30 bytes because a zip ends with a 22-byte record that
    // leads to the directory.
    bool opens;
  } cases[] = {
      {"empty file", WriteBytes(""), false},
      {"not a zip", WriteBytes("PK but nothing more, certainly not an archive"), false},
      {"directory cut off", WriteBytes(zip.substr(0, zip.size() - 30)), false},
      {"no Metadata.xml", Write(noTicket), true},
      {"Metadata.xml not a ticket", Write(notXml), true},
  };
  for (const Case& c : cases) {
    CJobPackageReader reader;
    std::string why;
    CJobTicket read;
    const bool opened = reader.Open(c.path, why);
    EXPECT_EQ(opened, c.opens) << c.what;
    if (opened) { EXPECT_FALSE(reader.ReadTicket(read, why)) << c.what; }
    // Whichever step refused the package must have given the reason.
    EXPECT_FALSE(why.empty()) << c.what;
  }

  // Flipped bytes inside the compressed data: the checksum (or inflate) says so.
  // The first entry's data follows its local header, name and extra field.
  std::string flipped = zip;
  // A zip's local header has 30 fixed bytes, with the name's length at 26 and the extra field's at
  // 28, low byte first. The casts keep bytes above 127 from turning negative.
  const size_t nameLength = static_cast<uint8_t>(zip[26]) | static_cast<uint8_t>(zip[27]) << 8;
  const size_t extraLength = static_cast<uint8_t>(zip[28]) | static_cast<uint8_t>(zip[29]) << 8;
  // With the 12 characters of "Metadata.xml" and no extra field this is 30 + 12 + 0 + 4 = 46. The
  // 4 leaves the first bytes of the compressed data as they are.
  const size_t at = 30 + nameLength + extraLength + 4;
  // Makes sure that the ticket is the first entry, so that the damage hits its data.
  ASSERT_EQ(zip.compare(30, nameLength, "Metadata.xml"), 0);
  for (size_t i = at; i < at + 8; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  CJobPackageReader reader;
  std::string why;
  CJobTicket read;
  // Either step may refuse the package; the test asks just that one does and says why.
  if (reader.Open(WriteBytes(flipped), why)) { EXPECT_FALSE(reader.ReadTicket(read, why)); }
  EXPECT_FALSE(why.empty());
}

TEST_F(JobPackageReaderTest, DamagedPagesAreRefusedWithoutHarm) {
  const std::string png = MakePng(16, 16);
  std::string badCrc = png;
  // A PNG ends with 12 bytes of IEND, and before them come the 4 bytes of the IDAT checksum. The
  // 20th byte from the end is therefore still image data.
  badCrc[badCrc.size() - 20] ^= 0x01;  // inside IDAT: its CRC no longer matches
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut short", png.substr(0, png.size() / 2)},
      {"chunk checksum", badCrc},
      {"not a PNG", "GIF89a.............................."},
      {"header only", MakePng(16, 16, false)},
      {"empty", ""},
  };
  CTestPackage package;
  // The case's label is also its member name in the package.
  for (const Case& c : cases) package.Add(c.what, c.bytes);
  CJobPackageReader reader;
  std::string why;
  ASSERT_TRUE(reader.Open(Write(package), why));
  for (const Case& c : cases) {
    CPageBitmap page;
    // Cleared so that a reason left from the previous case cannot pass for this one's.
    why.clear();
    EXPECT_FALSE(reader.ReadPage(c.what, page, why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_TRUE(page.pixels.empty()) << c.what;
  }
  CPageBitmap page;
  EXPECT_FALSE(reader.ReadPage("no such page", page, why));
  EXPECT_NE(why.find("no member"), std::string::npos);
  // The reader is still usable after the failures.
  EXPECT_FALSE(reader.ReadPage("../../etc/passwd", page, why));
}

TEST_F(JobPackageReaderTest, APageWhoseImageWouldNotFitIsRefusedBeforeAllocation) {
  // 18918 x 18918 is under the bound in RGB (1,073,672,172 bytes) but 1.43 GB
  // in RGBA; both files are a few dozen bytes.
  struct Case {
    const char* what;
    std::string png;
  } cases[] = {
      {"10^9 pixels RGB", MakePng(40000, 25000, false)},
      {"18918 squared RGBA", MakeRgbaPng(18918, 18918, false)},
  };
  CTestPackage package;
  for (const Case& c : cases) package.Add(c.what, c.png);
  CJobPackageReader reader;
  std::string why;
  ASSERT_TRUE(reader.Open(Write(package), why));
  for (const Case& c : cases) {
    // The peak is reset for each case, as the first one's would otherwise hide growth in the
    // second.
    ASSERT_TRUE(ResetPeakResident());
    const uint64_t before = PeakResidentKiB();
    CPageBitmap page;
    EXPECT_FALSE(reader.ReadPage(c.what, page, why)) << c.what;
    EXPECT_NE(why.find("more bytes than a page"), std::string::npos) << why;
    // Zero-filling the rows would have made them resident.
    EXPECT_LT(PeakResidentKiB() - before, 64u * 1024) << c.what;
  }
}

TEST_F(JobPackageReaderTest, BoundsHoldAtTheirLimits) {
  const std::string ticket = TicketXml(MakeTicket(u"doc", 1));
  const std::string png = MakePng(6, 5);  // 90 bytes decoded
  CTestPackage package;
  package.Add("Metadata.xml", ticket);
  package.Add("PAGE0000.PNG", png);
  const std::string rgba = MakeRgbaPng(6, 5);  // 120 bytes decoded
  package.Add("RGBA.PNG", rgba);
  const std::string path = Write(package);

  struct Case {
    const char* what;
    // In order: number of entries, bytes of the ticket, bytes of a page's PNG file, bytes of its
    // decoded image. Each case moves one of them to its limit or one below and leaves the others
    // roomy.
    CJobPackageLimits limits;
    // Both images are read under the same limits, so a bound set for one also decides the other:
    // 119 decoded bytes admit the RGB image with 90 and refuse the RGBA one with 120. Where the
    // file size is the bound, the table compares the two sizes, as they depend on the compression.
    bool opens, ticketRead, pageRead, rgbaRead;
  } cases[] = {
      {"entries at the bound", {3, 1 << 20, 1 << 20, 1 << 20}, true, true, true, true},
      {"one entry too many", {2, 1 << 20, 1 << 20, 1 << 20}, false, false, false, false},
      {"ticket bytes at the bound", {3, ticket.size(), 1 << 20, 1 << 20}, true, true, true, true},
      {"ticket one byte over", {3, ticket.size() - 1, 1 << 20, 1 << 20}, true, false, true, true},
      {"page bytes at the bound", {3, 1 << 20, png.size(), 1 << 20}, true, true, true, rgba.size() <= png.size()},
      {"page one byte over", {3, 1 << 20, png.size() - 1, 1 << 20}, true, true, false, rgba.size() < png.size()},
      {"RGBA image bytes at the bound", {3, 1 << 20, 1 << 20, 120}, true, true, true, true},
      {"RGBA image one byte over", {3, 1 << 20, 1 << 20, 119}, true, true, true, false},
      {"RGB image bytes at the bound", {3, 1 << 20, 1 << 20, 90}, true, true, true, false},
      {"RGB image one byte over", {3, 1 << 20, 1 << 20, 89}, true, true, false, false},
  };
  for (const Case& c : cases) {
    CJobPackageReader reader(c.limits);
    std::string why;
    EXPECT_EQ(reader.Open(path, why), c.opens) << c.what;
    // A package that was refused has nothing to read.
    if (!c.opens) continue;
    CJobTicket read;
    EXPECT_EQ(reader.ReadTicket(read, why), c.ticketRead) << c.what << ": " << why;
    CPageBitmap page;
    EXPECT_EQ(reader.ReadPage("PAGE0000.PNG", page, why), c.pageRead) << c.what << ": " << why;
    EXPECT_EQ(reader.ReadPage("RGBA.PNG", page, why), c.rgbaRead) << c.what << ": " << why;
    if (c.rgbaRead) { EXPECT_EQ(page.channels, 4u); }
  }
}

TEST_F(JobPackageReaderTest, ADeflateBombStopsAtTheBound) {
  // 64 MiB of zeros deflate to about 64 KiB; reading stops at 1 MiB.
  CTestPackage package;
  package.Add("Metadata.xml", std::string(64u << 20, '\0'));
  CJobPackageReader reader;
  std::string why;
  ASSERT_TRUE(reader.Open(Write(package), why));
  std::string bytes;
  // The caller passes the bound, here the default one for the ticket.
  EXPECT_FALSE(reader.ReadMember("Metadata.xml", reader.Limits().metadataBytes, bytes, why));
  // What was unpacked before the bound was reached must not be handed out.
  EXPECT_TRUE(bytes.empty());
  EXPECT_NE(why.find("larger than"), std::string::npos) << why;
}

}  // namespace
