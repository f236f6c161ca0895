// The whole capture road without the spooler in between: raster that CUPS's
// own filters made goes through the filter host and the real plug-in to the
// daemon's pipe server, which packs the job.
#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "intake/VexaPrintDaemon.h"
#include "serialization/XmlIstream.h"
#include "tests/tools/ToolsTestSupport.h"

namespace {

struct EndDoc {
  CJobTicket ticket;
  std::string package;
  int calls = 0;
  int Handle(CJobTicket& t, const std::u16string& path) {
    ticket = t;
    package = Utf16ToUtf8(path);
    ++calls;
    return 1;
  }
};

std::vector<std::pair<std::string, std::vector<uint8_t>>> Entries(const std::string& path) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
  unzFile zip = unzOpen64(path.c_str());
  for (int rc = zip ? unzGoToFirstFile(zip) : UNZ_END_OF_LIST_OF_FILE; rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[64];
    unzGetCurrentFileInfo64(zip, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
    std::vector<uint8_t> bytes;
    if (unzOpenCurrentFile(zip) == UNZ_OK) {
      uint8_t chunk[65536];
      int n;
      while ((n = unzReadCurrentFile(zip, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
      unzCloseCurrentFile(zip);
    }
    entries.emplace_back(name, std::move(bytes));
  }
  if (zip) unzClose(zip);
  return entries;
}

}  // namespace

TEST(PrintToDaemon, ThreePagePdfBecomesAJobPackageOfTheDaemon) {
  tools_test::ScratchFolder documents, pages, packages;
  ASSERT_TRUE(tools_test::MakePdf(documents / "doc.pdf", 3));
  ASSERT_EQ(tools_test::Run({"cupsfilter", "-p", VEXA_PPD_FILE, "-m", "application/vnd.cups-raster",
                             documents / "doc.pdf"},
                            {}, documents / "doc.ras"),
            0);

  CVexaPrintDaemon daemon;
  EndDoc endDoc;
  daemon.m_endDoc = MakeDelegate(&endDoc, &EndDoc::Handle);
  daemon.SetPackageFolder(packages.Path());
  const std::string pipe = "VexaPrintDaemonRoad." + std::to_string(getpid());
  ASSERT_TRUE(daemon.Start(Utf8ToUtf16(pipe)));

  ASSERT_EQ(tools_test::Run({VEXA_FILTER_FILE, "31", "user", "Road test", "2", "", documents / "doc.ras"},
                            {{"VEXA_PIPE_NAME", pipe},
                             {"VEXA_PAGE_TMPDIR", pages.Path()},
                             {"VEXA_PLUGIN_PATH", VEXA_PLUGIN_FILE}},
                            "/dev/null", documents / "stderr.log"),
            0)
      << tools_test::ReadFile(documents / "stderr.log");
  daemon.Stop();

  ASSERT_EQ(endDoc.calls, 1);
  EXPECT_EQ(endDoc.ticket.DocName, u"Road test");
  EXPECT_EQ(endDoc.ticket.TotalPages, 3);
  const auto entries = Entries(endDoc.package);
  ASSERT_EQ(entries.size(), 4u);
  const char* names[] = {"PAGE0000.PNG", "PAGE0001.PNG", "PAGE0002.PNG", "Metadata.xml"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(entries[i].first, names[i]);
  for (size_t i = 0; i < 3; ++i) {
    tools_test::Picture page;
    ASSERT_TRUE(tools_test::Decode(entries[i].second, page)) << names[i];
    EXPECT_EQ(page.width, 2481u);
    EXPECT_EQ(page.height, 3508u);
  }
  CJobTicket back;
  CIstreamOnXml xml;
  ASSERT_TRUE(xml.OpenBytes(std::string(entries[3].second.begin(), entries[3].second.end()), nullptr));
  ASSERT_TRUE(ReadMembers(back, xml));
  EXPECT_EQ(back.TotalPages, 3);
  EXPECT_EQ(back.Color, 2);
  ASSERT_EQ(back.FixedPages.GetCount(), 3u);
  EXPECT_EQ(back.FixedPages.GetAt(0)->LogPixelsX, 2480);

  // Every stored page file is gone from the plug-in's folder.
  size_t left = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(pages.Path())) left += e.is_regular_file();
  EXPECT_EQ(left, 0u);
}
