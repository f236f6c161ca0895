// The whole capture road without the spooler in between: raster that CUPS's
// own filters made goes through the filter host and the real plug-in to the
// daemon's pipe server, which packs the job.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "intake/VexaPrintDaemon.h"
#include "serialization/XmlIstream.h"
#include "tests/intake/PipeTestSupport.h"
#include "tests/tools/ToolsTestSupport.h"

namespace {

// Sends a three-page PDF as CUPS raster through the filter program to a daemon object in the
// test's own process, then opens the package it made. EndDoc stands at the end of that road: the
// daemon calls Handle with the finished job, and the ticket and package path are kept there for
// the checks. The handler and package folder are set before Start, and the results are read after
// Stop.
struct EndDoc {
  CJobTicket ticket;
  std::string package;
  int calls = 0;
  EndDocAnswer Handle(CPrintJob& job) {
    ticket = job.GetTicket();
    package = Utf16ToUtf8(job.GetPackagePath());
    ++calls;
    // Reports success without any server, so the test ends at the package.
    return EndDocAnswer::Uploaded();
  }
};

}  // namespace

TEST(PrintToDaemon, ThreePagePdfBecomesAJobPackageOfTheDaemon) {
  tools_test::ScratchFolder documents, pages, packages;
  ASSERT_TRUE(tools_test::MakePdf(documents / "doc.pdf", 3));
  // The raster is taken from standard output; a failure here means CUPS's own filters, not the
  // code under test.
  ASSERT_EQ(tools_test::Run({"cupsfilter", "-p", VEXA_PPD_FILE, "-m", "application/vnd.cups-raster",
                             documents / "doc.pdf"},
                            {}, documents / "doc.ras"),
            0);

  CVexaPrintDaemon daemon;
  EndDoc endDoc;
  daemon.m_endDoc = MakeDelegate(&endDoc, &EndDoc::Handle);
  daemon.SetPackageFolder(packages.Path());
  // The process id keeps test runs side by side on separate pipes.
  const std::string pipe = "VexaPrintDaemonRoad." + std::to_string(getpid());
  ASSERT_TRUE(daemon.Start(Utf8ToUtf16(pipe)));

  // The arguments follow the CUPS filter order: job number, user, title, copies, options, file.
  // The title is expected back as DocName.
  ASSERT_EQ(tools_test::Run({VEXA_FILTER_FILE, "31", tools_test::CurrentUserName(), "Road test", "2", "", documents / "doc.ras"},
                            {{"VEXA_PIPE_NAME", pipe},
                             {"VEXA_PAGE_TMPDIR", pages.Path()},
                             {"VEXA_PLUGIN_PATH", VEXA_PLUGIN_FILE}},
                            "/dev/null", documents / "stderr.log"),
            0)
      << tools_test::ReadFile(documents / "stderr.log");
  daemon.Stop();

  ASSERT_EQ(endDoc.calls, 1);
  EXPECT_EQ(endDoc.ticket.DocName, u"Road test");
  // Two copies were asked for, yet the count is 3 and not 6: copies do not multiply the pages.
  EXPECT_EQ(endDoc.ticket.TotalPages, 3);
  const auto entries = ReadZipEntries(endDoc.package);
  // Three pages and the metadata; stops here on another count, as the entries are indexed below.
  ASSERT_EQ(entries.size(), 4u);
  const char* names[] = {"PAGE0000.PNG", "PAGE0001.PNG", "PAGE0002.PNG", "Metadata.xml"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(entries[i].name, names[i]);
  for (size_t i = 0; i < 3; ++i) {
    tools_test::Picture page;
    ASSERT_TRUE(tools_test::Decode(std::vector<uint8_t>(entries[i].bytes.begin(), entries[i].bytes.end()), page))
        << names[i];
    EXPECT_EQ(page.width, 2481u);
    EXPECT_EQ(page.height, 3508u);
  }
  CJobTicket back;
  CIstreamOnXml xml;
  // Reads the ticket from the package itself, so what was written is checked and not just the
  // object in memory.
  ASSERT_TRUE(xml.OpenBytes(entries[3].bytes, nullptr));
  ASSERT_TRUE(ReadMembers(back, xml));
  EXPECT_EQ(back.TotalPages, 3);
  EXPECT_EQ(back.Color, 2);
  ASSERT_EQ(back.FixedPages.GetCount(), 3u);
  EXPECT_EQ(back.FixedPages.GetAt(0)->LogPixelsX, 2480);

  // Every stored page file is gone from the plug-in's folder.
  size_t left = 0;
  // Adds 1 for each regular file at any depth; folders left behind do not count.
  for (const auto& e : std::filesystem::recursive_directory_iterator(pages.Path())) left += e.is_regular_file();
  EXPECT_EQ(left, 0u);
}
