// The filter host: the DEVMODE it builds from a page header and the job's
// options, and the filter program run on raster that CUPS's own filters made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>

#include "intake/PipeProtocol.h"
#include "tests/plugin/TestPipeServer.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/rastertovexa/DriverHost.h"
#include "tools/rastertovexa/JobDevmode.h"
#include "tools/rastertovexa/JobReceipt.h"
#include "tools/rastertovexa/RasterJob.h"

namespace {

using tools_test::Picture;
using tools_test::ScratchFolder;

// Starts from an all-zero header, so what a test does not set reads as 0. The size goes in twice:
// exact points in cupsPageSize, and cut to whole points in PageSize (595.28 becomes 595). Tests
// that write real raster add the pixel geometry themselves.
cups_page_header2_t Header(const char* sizeName, float widthPt, float lengthPt, unsigned xdpi, unsigned ydpi,
                           cups_cspace_t space) {
  cups_page_header2_t h{};
  // At most size - 1 characters are copied into the zeroed array, so the name stays terminated
  // even when it is too long.
  std::strncpy(h.cupsPageSizeName, sizeName, sizeof(h.cupsPageSizeName) - 1);
  h.cupsPageSize[0] = widthPt;
  h.cupsPageSize[1] = lengthPt;
  h.PageSize[0] = static_cast<unsigned>(widthPt);
  h.PageSize[1] = static_cast<unsigned>(lengthPt);
  h.HWResolution[0] = xdpi;
  h.HWResolution[1] = ydpi;
  h.cupsColorSpace = space;
  h.NumCopies = 1;
  return h;
}

// Makes a string of the fixed-size array so that the comparison is by content up to the terminator
// and not by address.
std::u16string FormName(const DEVMODEW& dm) { return std::u16string(dm.dmFormName); }

// Paper sizes are in tenths of a millimetre. A known paper gets its nominal size, not the
// converted points: 595 pt would be 2099, but A4 must give 2100. A custom size is converted and
// rounded: 300 x 254 / 72 = 1058.3 gives 1058, and 500 pt = 1763.9 gives 1764. The borderless
// names must lose their suffix in the form name, and an empty name is matched by its points.
TEST(JobDevmode, PaperColourResolutionAndFieldsComeFromTheHeader) {
  struct Case {
    const char* what;
    cups_page_header2_t header;
    int16_t paper, width, length, colour, xdpi, ydpi;
    std::u16string form;
  } cases[] = {
      {"A4", Header("A4", 595, 842, 300, 300, CUPS_CSPACE_SRGB), 9, 2100, 2970, 2, 300, 300, u"A4"},
      {"A3 grey", Header("A3", 842, 1191, 600, 600, CUPS_CSPACE_SW), 8, 2970, 4200, 1, 600, 600, u"A3"},
      {"Letter", Header("Letter", 612, 792, 150, 150, CUPS_CSPACE_RGB), 1, 2159, 2794, 2, 150, 150, u"Letter"},
      {"A4 by its size", Header("", 595.28f, 841.89f, 300, 600, CUPS_CSPACE_K), 9, 2100, 2970, 1, 300, 600, u"A4"},
      {"A4 borderless", Header("A4.Fullbleed", 595, 842, 300, 300, CUPS_CSPACE_SRGB), 9, 2100, 2970, 2, 300, 300,
       u"A4"},
      {"A5", Header("A5.Fullbleed", 420, 595, 300, 300, CUPS_CSPACE_SRGB), 11, 1480, 2100, 2, 300, 300, u"A5"},
      {"JIS B5", Header("B5.Fullbleed", 516, 729, 300, 300, CUPS_CSPACE_SRGB), 13, 1820, 2570, 2, 300, 300, u"B5"},
      {"Legal", Header("Legal.Fullbleed", 612, 1008, 300, 300, CUPS_CSPACE_SRGB), 5, 2159, 3556, 2, 300, 300,
       u"Legal"},
      {"custom", Header("Custom.300.00x500.00", 300, 500, 300, 300, CUPS_CSPACE_SRGB), 256, 1058, 1764, 2, 300, 300,
       u"Custom.300.00x500.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Default options, so the header alone decides the result and the orientation stays portrait.
    const DEVMODEW dm = BuildJobDevmode(c.header, CJobOptions{});
    EXPECT_EQ(dm.dmPaperSize, c.paper);
    EXPECT_EQ(dm.dmPaperWidth, c.width);
    EXPECT_EQ(dm.dmPaperLength, c.length);
    EXPECT_EQ(dm.dmColor, c.colour);
    EXPECT_EQ(dm.dmPrintQuality, c.xdpi);
    EXPECT_EQ(dm.dmYResolution, c.ydpi);
    EXPECT_EQ(FormName(dm), c.form);
    EXPECT_EQ(dm.dmOrientation, DMORIENT_PORTRAIT);
    // 220 bytes is the size of the full DEVMODEW with two-byte characters; a wider character type
    // or different packing would show here.
    EXPECT_EQ(dm.dmSize, 220);
    // Compared as a whole, so a bit set for a field that was not filled fails just as a missing
    // bit does.
    const uint32_t filled = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_COPIES |
                            DM_PRINTQUALITY | DM_COLOR | DM_DUPLEX | DM_YRESOLUTION | DM_FORMNAME;
    EXPECT_EQ(dm.dmFields, filled);
  }
}

// Duplex becomes 1 for one-sided, 2 for the long edge and 3 for the short edge, which needs Tumble
// as well. Landscape can be asked for by its own word or by orientation-requested=4, while 3 means
// portrait.
TEST(JobDevmode, CopiesDuplexAndOrientationComeFromHeaderAndOptions) {
  struct Case {
    const char* what;
    bool duplex, tumble;
    unsigned copies;
    const char* options;
    int16_t expectDuplex, expectCopies, expectOrientation;
  } cases[] = {
      {"simplex", false, false, 1, "", 1, 1, 1},
      {"long edge", true, false, 3, "", 2, 3, 1},
      {"short edge", true, true, 1, "", 3, 1, 1},
      {"landscape", false, false, 1, "landscape", 1, 1, 2},
      {"orientation 4", false, false, 1, "orientation-requested=4", 1, 1, 2},
      {"orientation 3", false, false, 1, "orientation-requested=3 number-up=1", 1, 1, 1},
      {"copies from the job", false, false, 0, "", 1, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cups_page_header2_t h = Header("A4", 595, 842, 300, 300, CUPS_CSPACE_SRGB);
    h.Duplex = c.duplex ? CUPS_TRUE : CUPS_FALSE;
    h.Tumble = c.tumble ? CUPS_TRUE : CUPS_FALSE;
    h.NumCopies = c.copies;
    // The job always says 5 copies here. A header count of 1 or 3 wins over it; just the last
    // case, with 0 in the header, falls back to the 5.
    const DEVMODEW dm = BuildJobDevmode(h, CJobOptions::Parse(c.options, 5, "Queue"));
    EXPECT_EQ(dm.dmDuplex, c.expectDuplex);
    EXPECT_EQ(dm.dmCopies, c.expectCopies);
    EXPECT_EQ(dm.dmOrientation, c.expectOrientation);
    EXPECT_EQ(std::u16string(dm.dmDeviceName), u"Queue");
  }
}

// The order of precedence is the job's option, then the PPD's default, then standard speed. A
// value that is not known and a PPD that cannot be opened both end at standard speed instead of
// failing the job.
TEST(JobOptions, PngSpeedComesFromTheJobElseFromTheQueueDefault) {
  ScratchFolder folder;
  // The default line ends in CR LF, so the value has to be recognised without the trailing CR.
  tools_test::WriteFile(folder / "fast.ppd", "*PPD-Adobe: \"4.3\"\n*DefaultVexaPngSpeed: Fast\r\n");
  // Kept in a named string because the cases below hold its c_str() pointer until the loop is
  // over.
  const std::string fastQueue = folder / "fast.ppd";
  struct Case {
    const char* what;
    const char* options;
    const char* ppd;
    bool fast;
  } cases[] = {
      {"nothing said", "", nullptr, false},
      {"the job asks", "VexaPngSpeed=Fast", nullptr, true},
      {"the shipped queue", "", VEXA_PPD_FILE, false},
      {"a queue set to fast", "", fastQueue.c_str(), true},
      {"the job over the queue", "VexaPngSpeed=Standard", fastQueue.c_str(), false},
      {"an unknown value", "VexaPngSpeed=Quick", nullptr, false},
      {"a missing PPD", "", "/nonexistent.ppd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CJobOptions::Parse(c.options, 1, "Queue", c.ppd).fastPng, c.fast);
  }
}

// Raster the filter cannot take ends the job with an error instead of a
// crash or an allocation of what a damaged header claims.
TEST(RasterJob, RefusesRasterItCannotHold) {
  // The first case claims 120000 bytes a line for 40000 lines, 4.8 GB and more than 32 bits can
  // count. The other two have a modest size but a depth or colour space that is refused.
  struct Case {
    const char* what;
    unsigned width, height, bitsPerColor, bitsPerPixel;
    cups_cspace_t space;
  } cases[] = {
      {"40000 x 40000 pixels", 40000, 40000, 8, 24, CUPS_CSPACE_SRGB},
      {"16 bits per colour", 100, 100, 16, 48, CUPS_CSPACE_SRGB},
      {"CMYK", 100, 100, 8, 32, CUPS_CSPACE_CMYK},
  };
  ScratchFolder folder;
  CTestPipeServer server;
  ::setenv("VEXA_PIPE_NAME", server.Name().c_str(), 1);
  ::setenv("TMPDIR", folder.Path().c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder / "bad.ras";
    {
      // The same file is cut to nothing and rewritten for each case, and closed at the end of this
      // block before the job reads it.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      cups_raster_t* out = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
      cups_page_header2_t h = Header("A4", 595, 842, 300, 300, c.space);
      h.cupsWidth = c.width;
      h.cupsHeight = c.height;
      h.cupsBitsPerColor = c.bitsPerColor;
      h.cupsBitsPerPixel = c.bitsPerPixel;
      // Consistent with the width and depth, for example 100 x 48 / 8 = 600, so the raster is
      // refused for what it is and not for a line length that does not fit.
      h.cupsBytesPerLine = c.width * c.bitsPerPixel / 8;
      h.cupsColorOrder = CUPS_ORDER_CHUNKED;
      ASSERT_TRUE(cupsRasterWriteHeader2(out, &h));
      // No pixels follow the header, so the refusal has to come from the header alone. Closing the
      // raster stream leaves the descriptor open, hence the separate close.
      cupsRasterClose(out);
      ::close(fd);
    }
    // One server serves all the cases and its list of codes keeps growing; this mark separates the
    // messages of this case from the earlier ones.
    const size_t before = server.Codes().size();
    CDriverHost host;
    ASSERT_TRUE(host.Load(VEXA_PLUGIN_FILE));
    CRasterJob job(CJobOptions{}, u"Bad", 3);
    const int fd = ::open(path.c_str(), O_RDONLY);
    testing::internal::CaptureStderr();
    EXPECT_EQ(job.Run(fd, host), CRasterJob::Result::kFailed);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: unsupported raster on page 1"), std::string::npos);
    ::close(fd);
    host.Unload();
    const auto codes = server.Codes();
    // Read after the unload, so anything sent while the host shuts down would count too. StartDoc
    // alone means that the document was opened before the page was refused.
    EXPECT_EQ(std::vector<uint32_t>(codes.begin() + static_cast<long>(before), codes.end()),
              (std::vector<uint32_t>{pipe_protocol::kStartDoc}))
        << "no EndDoc: the daemon discards the job";
  }
}

// Raster that stops short, or has no page at all, never reaches the daemon
// as a whole document, and leaves no page file; neither does a cancel.
TEST(RasterJob, ShortEmptyOrCancelledRasterIsNotPassedOnAsWhole) {
  ScratchFolder folder;
  // Two A4-sized 8x8-pixel pages of grey raster.
  const std::string whole = folder / "whole.ras";
  {
    const int fd = ::open(whole.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    cups_raster_t* out = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    // At 1 dpi an A4 sheet is about 8 pixels wide, which keeps the file and the pages tiny.
    cups_page_header2_t h = Header("A4", 595, 842, 1, 1, CUPS_CSPACE_SW);
    h.cupsWidth = 8;
    h.cupsHeight = 8;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 8;
    h.cupsBytesPerLine = 8;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    std::vector<uint8_t> row(8, 0x80);
    for (int page = 0; page < 2; ++page) {
      ASSERT_TRUE(cupsRasterWriteHeader2(out, &h));
      // The call returns the number of bytes written, so a full row is 8.
      for (int y = 0; y < 8; ++y) ASSERT_EQ(cupsRasterWritePixels(out, row.data(), 8), 8u);
    }
    cupsRasterClose(out);
    ::close(fd);
  }
  const std::string bytes = tools_test::ReadFile(whole);
  // Codes are 0 StartDoc, 1 StartPage, 2 EndPage and 3 EndDoc. Cutting 20 bytes takes them from
  // the 64 pixel bytes of page 2: its header and 5 full rows can still be read, so page 1 is
  // complete and page 2 has started. Four bytes are just the sync word, with no page header behind
  // it. A job cancelled before it runs must not even send StartDoc.
  struct Case {
    const char* what;
    size_t keep;  // bytes of the whole raster
    bool cancel;
    CRasterJob::Result result;
    std::vector<uint32_t> codes;
    const char* error;
  } cases[] = {
      {"whole", bytes.size(), false, CRasterJob::Result::kDone, {0, 1, 2, 1, 2, 3}, nullptr},
      {"ends within page 2", bytes.size() - 20, false, CRasterJob::Result::kFailed, {0, 1, 2, 1},
       "ERROR: the raster of page 2 ends early"},
      {"sync word only", 4, false, CRasterJob::Result::kFailed, {}, "ERROR: the document has no pages"},
      {"cancelled", bytes.size(), true, CRasterJob::Result::kCancelled, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new page folder and server for each case, so the codes and leftover files counted below
    // belong to this case alone.
    ScratchFolder pages;
    CTestPipeServer server;
    ::setenv("VEXA_PIPE_NAME", server.Name().c_str(), 1);
    ::setenv("TMPDIR", pages.Path().c_str(), 1);
    tools_test::WriteFile(folder / "input.ras", bytes.substr(0, c.keep));
    CDriverHost host;
    ASSERT_TRUE(host.Load(VEXA_PLUGIN_FILE));
    CRasterJob job(CJobOptions{}, u"Short", 4);
    // The job gets the address of this flag, so it must stay in scope until Run has returned.
    const volatile std::sig_atomic_t cancelled = c.cancel ? 1 : 0;
    job.SetCancelFlag(&cancelled);
    const int fd = ::open((folder / "input.ras").c_str(), O_RDONLY);
    testing::internal::CaptureStderr();
    EXPECT_EQ(job.Run(fd, host), c.result);
    // Ends the capture as well, so it has to come before anything else that should reach the real
    // standard error.
    const std::string log = testing::internal::GetCapturedStderr();
    ::close(fd);
    host.Unload();
    if (c.error) { EXPECT_NE(log.find(c.error), std::string::npos) << log; }
    // An aborted document sends nothing of what was still queued.
    const auto codes = server.Codes();
    // A finished job has one exact sequence. A failed one may have dropped queued messages, so
    // what arrived need only be the beginning of the expected list: {0, 1} is as good as {0, 1, 2,
    // 1}.
    if (c.result == CRasterJob::Result::kDone) {
      EXPECT_EQ(codes, c.codes);
    } else {
      // The length is checked first because std::equal below takes no end for the expected list
      // and would read past it.
      ASSERT_LE(codes.size(), c.codes.size());
      EXPECT_TRUE(std::equal(codes.begin(), codes.end(), c.codes.begin()));
    }
    // Holds for the finished job too: page files are gone once the host is unloaded.
    EXPECT_EQ(tools_test::FilesBelow(pages.Path()), 0u);
  }
}

// The filter program on raster made by cupsfilter with the queue's PPD.
class FilterProgram : public testing::Test {
 protected:
  // Runs once for the whole suite: the tests share these rasters and just read them.
  static void SetUpTestSuite() {
    s_documents = std::make_unique<ScratchFolder>();
    ASSERT_TRUE(tools_test::MakePdf(*s_documents / "doc.pdf", 3));
    tools_test::WriteFile(*s_documents / "note.txt", "Top left line of text\nand a second one\n");
    ASSERT_EQ(Raster("doc.pdf", "colour.ras", {}), 0);
    // The landscape option makes cupsfilter lay the text out sideways on the sheet, which gives
    // the filter something to turn back.
    ASSERT_EQ(Raster("note.txt", "grey-landscape.ras", {"-o", "ColorModel=Gray", "-o", "landscape"}), 0);
  }
  static void TearDownTestSuite() {
    s_documents.reset();
  }
  // cupsfilter writes the raster to standard output, which Run sends to the file out. The options
  // go in before the input file, which has to be the last argument. Returns the result of Run, 0
  // on success.
  static int Raster(const std::string& in, const std::string& out, std::vector<std::string> options) {
    std::vector<std::string> argv = {"cupsfilter", "-p", VEXA_PPD_FILE, "-m", "application/vnd.cups-raster"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(*s_documents / in);
    return tools_test::Run(argv, {}, *s_documents / out);
  }

  // The argument order CUPS gives a filter: job id, user, title, copies, options, file. The tests
  // look for the 17 and the title again in StartDoc, and for the user name in the message about a
  // missing daemon.
  std::vector<std::string> FilterCommand(const std::string& raster, const std::string& options) const {
    return {VEXA_FILTER_FILE, "17", tools_test::CurrentUserName(), "My document", "1", options, *s_documents / raster};
  }
  // Page files get a folder of their own, apart from the log and receipt in m_output, so
  // PageFiles() counts nothing but pages left behind.
  tools_test::Environment FilterEnvironment(const std::string& pipeName) const {
    return {{"VEXA_PIPE_NAME", pipeName}, {"VEXA_PAGE_TMPDIR", m_pages.Path()}, {"VEXA_PLUGIN_PATH", VEXA_PLUGIN_FILE}};
  }
  // Standard output (the receipt) and error go to files in the scratch folder.
  int Filter(const std::string& raster, const std::string& options, const std::string& pipeName) {
    return tools_test::Run(FilterCommand(raster, options), FilterEnvironment(pipeName), m_output / "receipt",
                           m_output / "stderr.log");
  }
  std::string Log() const { return tools_test::ReadFile(m_output / "stderr.log"); }
  std::string Receipt() const { return tools_test::ReadFile(m_output / "receipt"); }
  size_t PageFiles() const { return tools_test::FilesBelow(m_pages.Path()); }

  // Reset by TearDownTestSuite, so the folder goes when the suite ends and not at some point of
  // the program's exit.
  static inline std::unique_ptr<ScratchFolder> s_documents;
  ScratchFolder m_pages, m_output;
  CTestPipeServer m_server;
};

TEST_F(FilterProgram, ColourPdfArrivesAsOneJobOfA4Pages) {
  ASSERT_EQ(Filter("colour.ras", "", m_server.Name()), 0) << tools_test::ReadFile(m_output / "stderr.log");
  // StartDoc, a StartPage and EndPage for each of the three pages, then EndDoc: one job, not one
  // for each page.
  EXPECT_EQ(m_server.Codes(), (std::vector<uint32_t>{0, 1, 2, 1, 2, 1, 2, 3}));
  const auto messages = m_server.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].request.text, u"My document");
  EXPECT_EQ(messages[0].request.jobId, 17u);
  for (const auto& m : messages) {
    if (m.request.header.code != pipe_protocol::kEndPage) continue;
    Picture page;
    ASSERT_TRUE(tools_test::Decode(m.pageFile, page));
    // A4 is 595.28 x 841.89 pt, at 300 dpi 2480.3 x 3507.9 pixels; a started pixel counts as a
    // whole one.
    EXPECT_EQ(page.width, 2481u);
    EXPECT_EQ(page.height, 3508u);
    EXPECT_EQ(page.format, PNG_FORMAT_RGB);
    // The red block at 72..272 x 242..342 pt from the top, at 300 dpi.
    const size_t at = (static_cast<size_t>(1200) * page.width + 700) * 3;
    // Column 700 and row 1200 are 168 and 288 pt, well inside the block. The factor 3 is for the
    // bytes of an RGB pixel. Green may be a little above 0, which leaves room for colour
    // conversion.
    EXPECT_EQ(page.pixels[at], 255);
    EXPECT_LT(page.pixels[at + 1], 40);
  }
  const std::string log = Log();
  // Page number, then copies: the form in which CUPS takes page accounting from a filter.
  EXPECT_NE(log.find("PAGE: 3 1"), std::string::npos);
  EXPECT_NE(log.find("INFO: page 3 captured"), std::string::npos);
  // The spooler's log takes only prefixed lines as messages.
  const std::regex prefixed("^(DEBUG|DEBUG2|INFO|WARNING|ERROR|STATE|ATTR|PAGE): .*");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, prefixed)) << line;
  // Compares all of standard output, so any other text printed there fails the test as well.
  EXPECT_EQ(Receipt(), ReceiptLine(JobOutcome::kDone));
}

// The zlib header of a PNG's first IDAT: its second byte tells the level.
int ZlibLevelByte(const std::vector<uint8_t>& png) {
  static const std::string kIdat = "IDAT";
  // The chunk type is followed directly by the zlib header, so at[4] is its first byte and at[5]
  // its second. The top two bits of the second hold the level class: 0x9C gives 2, the default,
  // and 0x01 gives 0, the fastest. Without an IDAT the search returns the end, the distance is 0
  // and the result is -1.
  const auto at = std::search(png.begin(), png.end(), kIdat.begin(), kIdat.end());
  return png.end() - at > 6 ? at[5] : -1;
}

TEST_F(FilterProgram, TheQueueOptionChoosesThePageEncoding) {
  struct Case {
    const char* options;
    int levelByte;  // 0x9C: zlib's default level; 0x01: its fastest
  } cases[] = {{"", 0x9C}, {"VexaPngSpeed=Fast", 0x01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // A server for each case instead of m_server, whose list would mix the pages of both runs.
    CTestPipeServer server;
    ASSERT_EQ(Filter("colour.ras", c.options, server.Name()), 0) << Log();
    size_t pages = 0;
    for (const auto& m : server.Messages()) {
      if (m.request.header.code != pipe_protocol::kEndPage) continue;
      ++pages;
      EXPECT_EQ(ZlibLevelByte(m.pageFile), c.levelByte);
      Picture page;
      EXPECT_TRUE(tools_test::Decode(m.pageFile, page));
    }
    // Without this count the loop would also pass when no page arrived at all.
    EXPECT_EQ(pages, 3u);
  }
}

TEST_F(FilterProgram, LandscapeGreyTextIsTurnedBackUpright) {
  ASSERT_EQ(Filter("grey-landscape.ras", "landscape ColorModel=Gray", m_server.Name()), 0)
      << tools_test::ReadFile(m_output / "stderr.log");
  const auto messages = m_server.Messages();
  // StartDoc, StartPage, EndPage and EndDoc at the least, which makes the indexes 0 and 2 below
  // valid.
  ASSERT_GE(messages.size(), 4u);
  DEVMODEW dm;
  // Copied out because the message holds the DEVMODE as plain bytes, which need not be aligned for
  // the structure.
  std::memcpy(&dm, messages[0].request.devmode.data(), sizeof(dm));
  EXPECT_EQ(dm.dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(dm.dmColor, DMCOLOR_MONOCHROME);
  Picture page;
  // Message 2 is the EndPage of the first page, the one that carries the picture.
  ASSERT_TRUE(tools_test::Decode(messages[2].pageFile, page));
  // The A4 sides are swapped: the page arrives as a wide picture, not as an upright sheet with
  // sideways text.
  EXPECT_EQ(page.width, 3508u);
  EXPECT_EQ(page.height, 2481u);
  EXPECT_EQ(page.format, PNG_FORMAT_GRAY);
  // The two short lines sit at the top left, so a page turned the wrong way would have its ink at
  // the right and bottom instead.
  const auto [x, y] = tools_test::InkCentre(page);
  EXPECT_GE(x, 0.0);
  EXPECT_LT(x, 0.5) << "text starts at the left of the landscape page";
  EXPECT_LT(y, 0.3) << "and at its top";
}

TEST_F(FilterProgram, WithoutADaemonTheJobIsHeldWithAMessageNamingTheUser) {
  m_server.Stop();
  // The server was stopped but its name is still passed on, so the filter looks for a pipe that
  // nobody serves.
  EXPECT_EQ(Filter("colour.ras", "", m_server.Name()), 1);
  const std::string log = Log();
  EXPECT_NE(log.find("ERROR: VexaPrintDaemon is not running for user " + tools_test::CurrentUserName() +
                     "; start it, then restart the job"),
            std::string::npos)
      << log;
  // CUPS adds a reason given with a plus sign to the printer's state reasons, so the user sees the
  // cause in the queue as well as in the log.
  EXPECT_NE(log.find("STATE: +vexa-daemon-not-running-error"), std::string::npos) << log;
  EXPECT_EQ(Receipt(), ReceiptLine(JobOutcome::kNoDaemon));
  EXPECT_EQ(PageFiles(), 0u);
}

// The daemon quit or was killed before it took the document: nothing of it
// is kept, so the job is held for a restart, as without a daemon.
TEST_F(FilterProgram, ADaemonThatDiesMidJobHoldsItAndNoPageFileStays) {
  // StartDoc and the first page's two messages are answered; the daemon
  // goes away on the second StartPage.
  m_server.SetDropAfter(4);
  EXPECT_EQ(Filter("colour.ras", "", m_server.Name()), 1);
  const std::string log = Log();
  // Pages are sent while later ones are drawn: the failure shows at a later
  // page or at the end of the document.
  EXPECT_NE(log.find("went away before it took the document"), std::string::npos) << log;
  EXPECT_NE(log.find("STATE: +vexa-daemon-not-running-error"), std::string::npos) << log;
  EXPECT_EQ(log.find("PAGE: "), std::string::npos) << "only pages of a document taken whole count";
  // The fourth message is received but not answered, and nothing may follow it, neither a new
  // attempt nor an EndDoc.
  EXPECT_EQ(m_server.Codes(), (std::vector<uint32_t>{0, 1, 2, 1}));
  EXPECT_EQ(Receipt(), ReceiptLine(JobOutcome::kNoDaemon));
  EXPECT_EQ(PageFiles(), 0u);
}

TEST_F(FilterProgram, CancelStopsAtOnceWithoutEndDocOrPageFile) {
  // The slow replies hold the filter inside an exchange long enough for the signal to hit it
  // there.
  m_server.SetReplyDelay(std::chrono::milliseconds(300));
  // Spawn returns while the filter is still running, unlike Filter(), which waits for it and would
  // leave no moment to send the signal.
  const pid_t filter = tools_test::Spawn(FilterCommand("colour.ras", ""), FilterEnvironment(m_server.Name()),
                                         m_output / "receipt", m_output / "stderr.log");
  ASSERT_GT(filter, 0);
  ASSERT_TRUE(m_server.WaitFor(3, std::chrono::seconds(20))) << Log();  // in the first page's EndPage
  ASSERT_EQ(::kill(filter, SIGTERM), 0);
  const auto signalled = std::chrono::steady_clock::now();
  const int status = tools_test::WaitStatus(filter);
  // The job has 8 messages. With the third one just received, 6 replies of 0.3 s are still due,
  // 1.8 s in all, so ending within one second shows that the filter did not simply finish the
  // document.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(1));
  // The filter must die of the signal itself; an ordinary exit with some status does not count.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status << "\n" << Log();
  // Waiting for the end of the connection also makes the list of codes below final.
  EXPECT_TRUE(m_server.WaitForEnded(1, std::chrono::seconds(5))) << "the connection is closed";
  const auto codes = m_server.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), pipe_protocol::kEndDoc), 0);
  EXPECT_EQ(PageFiles(), 0u);
}

}  // namespace
