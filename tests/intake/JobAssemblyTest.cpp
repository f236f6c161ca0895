// A print job through the pipe server into its package.
#include <gtest/gtest.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <minizip/unzip.h>

#include "intake/VexaPrintDaemon.h"
#include "serialization/XmlIstream.h"
#include "serialization/XmlOstream.h"
#include "tests/intake/PipeTestSupport.h"
#include "tests/support/JobRecorder.h"

namespace {

// Records have no equality; their XML form is a faithful stand-in.
std::u16string AsXml(const CJobTicket& ticket) {
  COstreamOnXml out(u"Metadata");
  // EXPECT rather than ASSERT: a gtest ASSERT returns without a value, so it compiles only in a
  // function returning void.
  EXPECT_TRUE(WriteMembers(ticket, out));
  return out.GetDocument().ToText();
}

// Keeps one client connected to a running daemon and a recorder bound to it, so that a test can
// send requests and then read what the job handler was told.
class JobAssemblyTest : public DaemonWithPackageFolder {
 protected:
  void SetUp() override {
    DaemonWithPackageFolder::SetUp();
    // Bound before Start, so the recorder is in place before a first job can end.
    recorder.Bind(daemon);
    // A fatal failure here makes gtest skip the test's body, but TearDown still runs.
    ASSERT_TRUE(daemon.Start(Utf8ToUtf16(name)));
    client = ConnectToDaemon(name);
    ASSERT_TRUE(client.IsOpen());
  }
  void TearDown() override {
    // The reverse of SetUp: this class's own connection goes before the base class takes its part
    // down.
    client.Close();
    DaemonWithPackageFolder::TearDown();
  }
  uint32_t Send(const std::vector<uint8_t>& request) { return Exchange(client, request); }
  // A complete job of the given pages; returns the pages' bytes.
  std::vector<std::string> PrintJob(const std::u16string& title, const pipe_protocol::Devmode& dm, int pages) {
    // Tests look at the recorder as soon as this returns, without waiting, so they rely on the
    // handler having run before the EndDoc is answered.
    std::vector<std::string> sent;
    EXPECT_EQ(Send(pipe_protocol::BuildStartDoc(1, title, 42, dm)), pipe_protocol::kAccepted);
    for (int p = 0; p < pages; ++p) {
      EXPECT_EQ(Send(pipe_protocol::BuildDevmodeRequest(pipe_protocol::kStartPage, 2, dm)), pipe_protocol::kAccepted);
      // Page 0 carries 70000 filler bytes, page 1 140000 and page 2 210000. No two pages are
      // alike, so a swapped or repeated page shows in the comparison, and each is longer than 64
      // KiB.
      sent.push_back(PngPage(" page " + std::to_string(p) + std::string(70000 * (p + 1), 'x')));
      EXPECT_EQ(SendPage(client, sent.back(), dm), pipe_protocol::kAccepted);
    }
    EXPECT_EQ(Send(pipe_protocol::BuildDevmodeRequest(pipe_protocol::kEndDoc, 4, dm)), pipe_protocol::kAccepted);
    return sent;
  }

  JobRecorder recorder;
  platform::UnixSocket client;
};

}  // namespace

TEST_F(JobAssemblyTest, ThreePageColourJobBecomesAPackageOfPagesAndMetadata) {
  const auto pages = PrintJob(u"Quarterly report", A4Portrait300(), 3);
  // An ASSERT, since Last() is read next and needs a recorded job.
  ASSERT_EQ(recorder.Calls(), 1);
  const std::string package = Utf16ToUtf8(recorder.Last().path);
  const auto entries = ReadZipEntries(package);
  // Three pages and the metadata. The count must hold before the entries are indexed below.
  ASSERT_EQ(entries.size(), 4u);
  for (int p = 0; p < 3; ++p) {
    char name[16];
    // Page numbers in names start at 0 and have four digits: "PAGE0000.PNG" is 12 characters, 13
    // with its terminator, which fits the 16 bytes.
    std::snprintf(name, sizeof name, "PAGE%04d.PNG", p);
    EXPECT_EQ(entries[p].name, name);
    // The daemon must store the image exactly as it was sent, byte for byte.
    EXPECT_EQ(entries[p].bytes, pages[p]);
  }
  EXPECT_EQ(entries[3].name, "Metadata.xml");
  // rfind with position 0 can match at the start alone, so this is a "starts with" test.
  EXPECT_EQ(entries[3].bytes.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Metadata>", 0), 0u)
      << entries[3].bytes.substr(0, 80);

  CJobTicket back;
  CIstreamOnXml in;
  ASSERT_TRUE(in.OpenBytes(entries[3].bytes, nullptr));
  ASSERT_TRUE(ReadMembers(back, in));
  // Compares the whole ticket that the handler received with the one read back from the package.
  // The lines below then check single values, which a mistake made alike in both tickets would not
  // reveal here.
  EXPECT_EQ(AsXml(back), AsXml(recorder.Last().ticket));
  EXPECT_EQ(back.Username, u"alice");
  EXPECT_EQ(back.DocName, u"Quarterly report");
  EXPECT_EQ(back.TotalPages, 3);
  EXPECT_EQ(back.Color, 2);
  EXPECT_EQ(back.Copies, 2);
  EXPECT_EQ(back.FormName, u"A4");
  ASSERT_EQ(back.FixedPages.GetCount(), 3u);
  EXPECT_EQ(back.FixedPages.GetAt(0)->Filename, u"PAGE0000.PNG");
  EXPECT_EQ(back.FixedPages.GetAt(2)->Filename, u"PAGE0002.PNG");
  // These fields hold the page's size in pixels. A4 is 210 x 297 mm: 2100 tenths of a millimetre *
  // 300 dpi / 254 = 2480.3 and 2970 * 300 / 254 = 3507.9, both cut down to whole pixels, so
  // rounding to the nearest would give 3508 and fail.
  EXPECT_EQ(back.FixedPages.GetAt(0)->LogPixelsX, 2480);
  EXPECT_EQ(back.FixedPages.GetAt(0)->LogPixelsY, 3507);

  // A second, independent zip reader agrees the archive is sound.
  EXPECT_EQ(std::system(("unzip -tqq '" + package + "' >/dev/null").c_str()), 0);
}

// Two independent readers check every entry's CRC: minizip (the closing of
// an entry read to its end compares it) and Python's zipfile. Every entry
// is a deflate entry; the metadata is compressed, the pages (PNG, deflated
// already) are stored in deflate's stored blocks.
TEST_F(JobAssemblyTest, PackagesReadBackWithEveryEntrysCrcChecked) {
  const auto pages = PrintJob(u"Checked", A4Portrait300(), 3);
  ASSERT_EQ(recorder.Calls(), 1);
  const std::string package = Utf16ToUtf8(recorder.Last().path);
  unzFile zip = unzOpen64(package.c_str());
  ASSERT_NE(zip, nullptr);
  size_t entries = 0;
  // The count moves on together with the archive's cursor, so inside the loop it is the index of
  // the current entry. An error from minizip ends the loop just as the end of the list does; the
  // count of 4 checked afterwards tells them apart.
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip), ++entries) {
    unz_file_info64 info{};
    char name[64];
    ASSERT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    SCOPED_TRACE(name);
    EXPECT_EQ(info.compression_method, static_cast<uLong>(Z_DEFLATED));
    if (std::string(name) == "Metadata.xml") {
      // Shows that the metadata was really deflated, as the method alone would also fit stored
      // blocks.
      EXPECT_LT(info.compressed_size, info.uncompressed_size);
    }
    ASSERT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    std::string bytes;
    char chunk[65536];
    int n;
    while ((n = unzReadCurrentFile(zip, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
    // The loop also ends on a negative n, which is minizip's way to report a read error.
    EXPECT_EQ(n, 0) << "read to its end";
    EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << "its CRC";
    // Entries 0 to 2 are the pages in the order sent; entry 3 is the metadata and has no
    // counterpart in pages.
    if (entries < pages.size()) {
      EXPECT_EQ(bytes, pages[entries]);
    }
  }
  unzClose(zip);
  EXPECT_EQ(entries, 4u);
  // testzip() returns None when every CRC matches, or else the name of the first bad entry. A
  // failed assert makes Python exit with a nonzero status, which std::system passes on.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "assert [i.compress_type for i in z.infolist()] == [zipfile.ZIP_DEFLATED] * 4\n"
      "assert [i.filename for i in z.infolist()] == ['PAGE0000.PNG', 'PAGE0001.PNG', 'PAGE0002.PNG', 'Metadata.xml']\n";
  const std::string path = scratch + "/check.py";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(script.data(), 1, script.size(), f), script.size());
  // Closing flushes the script to disk, so this must come before Python is started on it.
  ASSERT_EQ(std::fclose(f), 0);
  EXPECT_EQ(std::system(("python3 '" + path + "' '" + package + "'").c_str()), 0);
}

TEST_F(JobAssemblyTest, LandscapePagesSwapTheirPixelCounts) {
  // The leading 2 asks for landscape while the paper keeps its portrait measures, 2970 by 2100
  // tenths of a millimetre. The daemon has to do the swap: 3507 pixels across and 2480 down, where
  // the portrait job above has 2480 and 3507.
  PrintJob(u"Wide", MakeDevmode(2, 9, 2970, 2100, 300, 300, 1, 1, 1, u"A4", kAllFields), 1);
  ASSERT_EQ(recorder.Last().ticket.FixedPages.GetCount(), 1u);
  EXPECT_EQ(recorder.Last().ticket.FixedPages.GetAt(0)->LogPixelsX, 3507);
  EXPECT_EQ(recorder.Last().ticket.FixedPages.GetAt(0)->LogPixelsY, 2480);
}

TEST_F(JobAssemblyTest, JobWithoutPagesRecordsNoPagesAndKeepsUnflaggedValues) {
  PrintJob(u"First", A4Portrait300(), 2);
  EXPECT_EQ(recorder.Last().ticket.TotalPages, 2);
  // No DM_COPIES: Copies keeps the previous job's value.
  PrintJob(u"Empty", MakeDevmode(1, 9, 2970, 2100, 300, 300, 2, 5, 1, u"A4", DM_COLOR), 0);
  // The page count and list start afresh with each job, unlike the devmode values, which last from
  // one job to the next on this connection.
  EXPECT_EQ(recorder.Last().ticket.TotalPages, 0);
  EXPECT_EQ(recorder.Last().ticket.FixedPages.GetCount(), 0u);
  EXPECT_EQ(recorder.Last().ticket.Copies, 2);
  const auto entries = ReadZipEntries(Utf16ToUtf8(recorder.Last().path));
  // A job without pages still yields a package, holding its metadata alone.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Metadata.xml");
}

TEST_F(JobAssemblyTest, SecondStartDocClosesTheFirstPackageAndLeavesItBehind) {
  EXPECT_EQ(Send(pipe_protocol::BuildStartDoc(1, u"Abandoned", 1, A4Portrait300())), pipe_protocol::kAccepted);
  PrintJob(u"Second", A4Portrait300(), 1);
  // The abandoned job is not reported to the handler; the one call is for "Second".
  EXPECT_EQ(recorder.Calls(), 1);
  // Both packages are in the folder: the abandoned one stays behind.
  size_t packageFiles = 0;
  // Adds 1 for each file that is not the last job's package. With two packages in the folder that
  // gives 1.
  for (const auto& e : std::filesystem::directory_iterator(packages)) packageFiles += e.path() != Utf16ToUtf8(recorder.Last().path);
  EXPECT_EQ(packageFiles, 1u);
}

// Whatever is passed as a page but a sealed, whole PNG within the page
// bound fails the job at that page: the EndPage and the EndDoc are refused,
// the handler learns why, and a path is never opened.
TEST_F(JobAssemblyTest, APageThatIsNotASealedWholePngFailsTheJob) {
  // A perfectly good PNG, so that its being a path is the one reason to refuse it.
  const std::string secret = WritePageFile(scratch, "secret.png", PngPage("the victim's"));
  const std::string onDisk = WritePageFile(scratch, "disk.png", PngPage("on disk"));
  platform::UniqueFd disk(open(onDisk.c_str(), O_RDONLY | O_CLOEXEC));
  platform::SealedFile good = SealedPage(PngPage("good"));
  platform::SealedFile unsealed = SealedPage(PngPage("unsealed"), false);
  // Sealed, but cut at 3000 bytes of an image with 5000 bytes of filler, so its end is missing.
  platform::SealedFile torn = SealedPage(PngPage(std::string(5000, 't')).substr(0, 3000));
  platform::SealedFile tooLarge = platform::SealedFile::Create("huge");
  // Sets the size without writing the bytes, so the file takes up hardly any memory. It has to
  // come before Seal, after which the size can no longer change.
  ASSERT_EQ(ftruncate(tooLarge.Fd(), static_cast<off_t>(pipe_protocol::kMaxPageFileBytes + 1)), 0);
  ASSERT_TRUE(tooLarge.Seal());
  // Opening the descriptor's /proc entry gives a second open file on the same sealed memory, with
  // an access mode of its own. Content and seals are those of the good page, so the write-only
  // mode alone is at fault.
  const std::string writeOnlyPath = "/proc/self/fd/" + std::to_string(good.Fd());
  platform::UniqueFd writeOnly(open(writeOnlyPath.c_str(), O_WRONLY | O_CLOEXEC));
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  // The write end stays open for the whole test: a daemon that tried to read this empty pipe would
  // wait instead of seeing its end.
  platform::UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  struct Case {
    const char* what;
    std::u16string text;
    // Borrowed numbers; the owners declared above must outlive the table.
    std::vector<int> fds;
    // A part of the failure text, looked for both in the handler's record and in the reply to the
    // EndDoc.
    const char* reason;
  } cases[] = {
      {"a path and no descriptor", Utf8ToUtf16(secret), {}, "0 descriptors instead of one"},
      {"two descriptors", u"two", {good.Fd(), good.Fd()}, "2 descriptors instead of one"},
      {"a memory file its sender can still change", u"unsealed", {unsealed.Fd()}, "is not sealed"},
      {"a file on disk", u"disk", {disk.Get()}, "is not sealed"},
      {"a torn PNG", u"torn", {torn.Fd()}, "not a whole PNG"},
      {"one byte past the page bound", u"huge", {tooLarge.Fd()}, "larger than any page image"},
      {"a page open for writing only", u"write-only", {writeOnly.Get()}, "not open for reading"},
      {"a pipe", u"pipe", {readEnd.Get()}, "not a regular file"},
  };
  const auto dm = A4Portrait300();
  int calls = recorder.Calls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Send(pipe_protocol::BuildStartDoc(1, u"Probe", 1, dm)), pipe_protocol::kAccepted);
    // One good page goes first, so the bad one is the job's second and the failure must name
    // PAGE0001.PNG.
    ASSERT_EQ(SendPage(client, PngPage("a good first page"), dm), pipe_protocol::kAccepted);
    EXPECT_EQ(ExchangeWithDescriptors(client, pipe_protocol::BuildEndPage(3, c.text, dm), c.fds),
              pipe_protocol::kRefused);
    // The macro evaluates its arguments once, so calls goes up by one per case. The check at the
    // end of the loop then compares with the same number, to show that the later page and the
    // EndDoc report nothing more.
    ASSERT_EQ(recorder.Calls(), ++calls) << "the handler hears of the failure at once";
    EXPECT_NE(recorder.Last().failure.find("PAGE0001.PNG"), std::string::npos) << recorder.Last().failure;
    EXPECT_NE(recorder.Last().failure.find(c.reason), std::string::npos) << recorder.Last().failure;
    // The job is closed at the failure, before its EndDoc arrives.
    EXPECT_EQ(daemon.GetOpenJobCount(), 0);
    EXPECT_EQ(SendPage(client, PngPage("a later page"), dm), pipe_protocol::kRefused);
    // Sent by hand, since Send returns the reply's code alone and the reason is wanted here too.
    // The temporary request lives until the end of the full expression, so data() stays valid
    // during the write.
    ASSERT_TRUE(client.WriteAll(pipe_protocol::BuildDevmodeRequest(pipe_protocol::kEndDoc, 4, dm).data(), 236));
    const auto end = ReadParsedReply(client, pipe_protocol::kEndDoc);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, pipe_protocol::kRefused) << "the failed job's end is refused, so that the spooler fails it";
    EXPECT_NE(Utf16ToUtf8(end->reason).find(c.reason), std::string::npos)
        << "and says why: " << Utf16ToUtf8(end->reason);
    EXPECT_EQ(recorder.Calls(), calls);
  }
  EXPECT_TRUE(FileExists(secret)) << "a path names nothing to the daemon";
  // The same connection must take a new job after eight failed ones.
  PrintJob(u"Next", dm, 1);
  EXPECT_TRUE(recorder.Last().failure.empty()) << recorder.Last().failure;
}

// A request that carries a descriptor or other control data where none
// belongs is refused, the descriptor closed, and a job in progress fails.
TEST_F(JobAssemblyTest, ADescriptorOnAnyOtherRequestIsRefused) {
  const auto dm = A4Portrait300();
  platform::SealedFile page = SealedPage(PngPage("stray"));
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    // Whether a job has to be open first. A refused StartDoc opens none, so the handler hears
    // nothing; the other three requests break off a running job, which is reported once.
    bool inJob;
  } cases[] = {
      {"StartDoc", pipe_protocol::BuildStartDoc(1, u"With a descriptor", 1, dm), false},
      {"StartPage", pipe_protocol::BuildDevmodeRequest(pipe_protocol::kStartPage, 2, dm), true},
      {"ResetDevMode", pipe_protocol::BuildDevmodeRequest(pipe_protocol::kResetDevMode, 5, dm), true},
      {"EndDoc", pipe_protocol::BuildDevmodeRequest(pipe_protocol::kEndDoc, 4, dm), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int calls = recorder.Calls();
    if (c.inJob) { ASSERT_EQ(Send(pipe_protocol::BuildStartDoc(1, u"Job", 1, dm)), pipe_protocol::kAccepted); }
    EXPECT_EQ(ExchangeWithDescriptors(client, c.request, {page.Fd()}), pipe_protocol::kRefused);
    EXPECT_EQ(daemon.GetOpenJobCount(), 0);
    EXPECT_EQ(recorder.Calls(), calls + (c.inJob ? 1 : 0));
    if (c.inJob) { EXPECT_NE(recorder.Last().failure.find("came with a descriptor"), std::string::npos); }
  }
  // The daemon holds no descriptor of the page any more: only ours is left.
  int open = 0;
  // The daemon is an object in this process, so a descriptor it had kept would be listed here next
  // to the test's own.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    char target[256] = {};
    // readlink adds no terminator; the zeroed buffer and the one byte held back supply it. The
    // link of a memory file shows the name it was created with after "memfd:".
    open += readlink(e.path().c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).find("memfd:test page") != std::string::npos;
  }
  EXPECT_EQ(open, 1);
}

TEST_F(JobAssemblyTest, PeersOfOtherAccountsAreClosedUnansweredAndChangeNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // Built before the fork: the child of a threaded process must not allocate.
  const auto request = pipe_protocol::BuildStartDoc(9, u"Intruder", 1, A4Portrait300());
  const pid_t child = fork();
  if (child == 0) {
    // As "nobody": connect and try to start a job.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    platform::UnixSocket other = ConnectToDaemon(name, 0);
    if (!other.IsOpen()) _exit(3);
    // The result is ignored, as the daemon may already have closed the connection. What counts is
    // that no byte comes back.
    other.WriteAll(request.data(), request.size());
    uint8_t byte;
    // _exit skips the exit handlers and stream flushing that the child inherited from the test
    // process.
    _exit(other.ReadSome(&byte, 1) <= 0 ? 0 : 4);  // closed or reset, nothing said
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(daemon.GetOpenJobCount(), 0);
}

namespace {

// The number is in the text and also picks the filler letter: page 0 is filled with 'a', page 11
// with 'l'.
std::string PageBytes(int p, size_t size) { return PngPage(" page " + std::to_string(p) + std::string(size, 'a' + p)); }

size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file();
  return n;
}

}  // namespace

TEST_F(JobAssemblyTest, TwoInterleavedJobsOnTwoConnectionsGiveTwoWholePackages) {
  platform::UnixSocket second = ConnectToDaemon(name);
  ASSERT_TRUE(second.IsOpen());
  const auto dm = A4Portrait300();
  platform::UnixSocket* sides[2] = {&client, &second};
  for (int s = 0; s < 2; ++s) {
    ASSERT_EQ(Exchange(*sides[s], pipe_protocol::BuildStartDoc(1, s == 0 ? u"Alpha" : u"Beta", 1, dm)),
              pipe_protocol::kAccepted);
  }
  // Pages alternate between the two jobs: Alpha gets 3, Beta 2.
  const int order[] = {0, 1, 0, 1, 0};
  int counts[2] = {0, 0};
  for (int s : order) {
    // Alpha's pages are numbered 0, 1, 2 and Beta's 10, 11, so a page that ended up in the wrong
    // job or place has the wrong bytes.
    const std::string bytes = PageBytes(10 * s + counts[s], 5000);
    ++counts[s];
    ASSERT_EQ(SendPage(*sides[s], bytes, dm), pipe_protocol::kAccepted);
  }
  // Beta, started second, ends first. The recorder lists jobs as they end, so the table below has
  // Beta before Alpha.
  ASSERT_EQ(Exchange(second, pipe_protocol::BuildDevmodeRequest(pipe_protocol::kEndDoc, 4, dm)), pipe_protocol::kAccepted);
  ASSERT_EQ(Exchange(client, pipe_protocol::BuildDevmodeRequest(pipe_protocol::kEndDoc, 4, dm)), pipe_protocol::kAccepted);
  ASSERT_EQ(recorder.EndedJobs().size(), 2u);
  struct Expect {
    std::u16string name;
    int side, pages;
  } expected[] = {{u"Beta", 1, 2}, {u"Alpha", 0, 3}};
  for (size_t j = 0; j < 2; ++j) {
    SCOPED_TRACE(Utf16ToUtf8(expected[j].name));
    EXPECT_EQ(recorder.EndedJobs()[j].ticket.DocName, expected[j].name);
    const auto entries = ReadZipEntries(Utf16ToUtf8(recorder.EndedJobs()[j].path));
    ASSERT_EQ(entries.size(), static_cast<size_t>(expected[j].pages) + 1);
    // Builds the bytes again from side and index with the formula used for sending.
    for (int p = 0; p < expected[j].pages; ++p) EXPECT_EQ(entries[p].bytes, PageBytes(10 * expected[j].side + p, 5000));
    EXPECT_EQ(entries.back().name, "Metadata.xml");
  }
}

TEST_F(JobAssemblyTest, ConnectionClosedMidJobLeavesNoPackageAndTheNextJobGoesThrough) {
  const auto dm = A4Portrait300();
  {
    platform::UnixSocket cancelled = ConnectToDaemon(name);
    ASSERT_EQ(Exchange(cancelled, pipe_protocol::BuildStartDoc(1, u"Cancelled", 1, dm)), pipe_protocol::kAccepted);
    ASSERT_EQ(SendPage(cancelled, PageBytes(0, 1000), dm), pipe_protocol::kAccepted);  // answered once stored
    // Shows that a package file was really there, so that the count of 0 after the disconnect
    // means a deletion.
    EXPECT_EQ(FilesIn(packages), 1u);
  }
  // The socket closed at the end of the block, but the daemon notices in its own time, so the test
  // waits before it looks.
  ASSERT_TRUE(WaitForConnections(daemon, 1));  // the fixture's client remains
  EXPECT_EQ(daemon.GetOpenJobCount(), 0);
  EXPECT_EQ(FilesIn(packages), 0u) << "the unfinished package is deleted";
  // A cancelled job is dropped without a call to the handler, whereas a failed one is reported.
  EXPECT_EQ(recorder.Calls(), 0);
  PrintJob(u"Next", dm, 1);
  EXPECT_EQ(recorder.Calls(), 1);
  EXPECT_TRUE(recorder.Last().failure.empty());
  EXPECT_EQ(ReadZipEntries(Utf16ToUtf8(recorder.Last().path)).size(), 2u);
}

// A package folder that fills up: a small tmpfs of its own.
class FullDiskTest : public JobAssemblyTest {
 protected:
  void SetUp() override {
    // Skips before the base SetUp, so without root nothing is set up.
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs for the package folder needs root";
    JobAssemblyTest::SetUp();
    // Mounted over the folder that the base SetUp prepared, hiding it until the unmount.
    ASSERT_EQ(mount("tmpfs", packages.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=128k,mode=0700"), 0)
        << std::strerror(errno);
    mounted = true;
  }
  void TearDown() override {
    if (mounted) {
      // The daemon stops before its folder is taken away. MNT_DETACH unmounts even if something
      // still holds a file there, and the base class then finds the plain folder again.
      daemon.Stop();
      EXPECT_EQ(umount2(packages.c_str(), MNT_DETACH), 0);
    }
    // gtest calls TearDown after a skip as well; without this check the base would tear down what
    // was never set up.
    if (geteuid() == 0) JobAssemblyTest::TearDown();
  }
  bool mounted = false;
};

TEST_F(FullDiskTest, APageThatDoesNotFitFailsTheJobAndAFreedDiskTakesTheNextJob) {
  // Pages are stored as they come: 256 KiB cannot fit in 128 KiB.
  std::string noise(256 * 1024, '\0');
  uint32_t x = 12345;
  // The top byte is used because the low bits of such a generator repeat after few steps. The
  // first step gives 3554416254, whose top byte is 211. Unsigned arithmetic wraps without harm,
  // and the fixed seed makes the noise the same in each run.
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  const auto dm = A4Portrait300();
  ASSERT_EQ(Send(pipe_protocol::BuildStartDoc(1, u"Too big", 1, dm)), pipe_protocol::kAccepted);
  EXPECT_EQ(SendPage(client, PngPage(noise), dm), pipe_protocol::kRefused) << "refused once it did not fit";
  ASSERT_EQ(recorder.Calls(), 1);
  EXPECT_NE(recorder.Last().failure.find("PAGE0000.PNG"), std::string::npos) << recorder.Last().failure;
  EXPECT_NE(recorder.Last().failure.find("disk full"), std::string::npos) << recorder.Last().failure;
  // The page that did not fit is not counted.
  EXPECT_EQ(recorder.Last().ticket.TotalPages, 0);
  EXPECT_EQ(Send(pipe_protocol::BuildDevmodeRequest(pipe_protocol::kEndDoc, 4, dm)), pipe_protocol::kRefused);
  EXPECT_EQ(recorder.Calls(), 1);

  // The handler owns the failed package; once it is gone the disk is free.
  ASSERT_EQ(unlink(Utf16ToUtf8(recorder.Last().path).c_str()), 0);
  // This job's page has about 70000 bytes, within the 131072 of the mount now that the failed
  // package is gone.
  PrintJob(u"Fits", dm, 1);
  EXPECT_EQ(recorder.Calls(), 2);
  EXPECT_TRUE(recorder.Last().failure.empty()) << recorder.Last().failure;
  EXPECT_EQ(ReadZipEntries(Utf16ToUtf8(recorder.Last().path)).size(), 2u);
}
