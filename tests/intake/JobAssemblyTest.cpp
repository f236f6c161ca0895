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

#include "intake/VexaPrintDaemon.h"
#include "serialization/XmlIstream.h"
#include "serialization/XmlOstream.h"
#include "tests/intake/PipeTestSupport.h"
#include "tests/support/JobRecorder.h"
#include "tests/support/SystemLogCapture.h"

namespace {

// Records have no equality; their XML form is a faithful stand-in.
std::u16string AsXml(const CJobTicket& ticket) {
  COstreamOnXml out(u"Metadata");
  EXPECT_TRUE(WriteMembers(ticket, out));
  return out.GetDocument().ToText();
}

class JobAssemblyTest : public DaemonWithPackageFolder {
 protected:
  void SetUp() override {
    DaemonWithPackageFolder::SetUp();
    recorder.Bind(daemon);
    ASSERT_TRUE(daemon.Start(Utf8ToUtf16(name)));
    client = ConnectToDaemon(name);
    ASSERT_TRUE(client.IsOpen());
  }
  void TearDown() override {
    client.Close();
    DaemonWithPackageFolder::TearDown();
  }
  uint32_t Send(const std::vector<uint8_t>& request) { return Exchange(client, request); }
  // A complete job of the given pages; returns the page files written.
  std::vector<std::string> PrintJob(const std::u16string& title, const pipe_protocol::Devmode& dm, int pages) {
    std::vector<std::string> files;
    EXPECT_EQ(Send(pipe_protocol::BuildStartDoc(1, title, 42, dm)), pipe_protocol::kAccepted);
    for (int p = 0; p < pages; ++p) {
      EXPECT_EQ(Send(pipe_protocol::BuildDevmodeRequest(pipe_protocol::kStartPage, 2, dm)), pipe_protocol::kAccepted);
      files.push_back(WritePageFile(scratch, "page" + std::to_string(p) + ".png",
                                    "\x89PNG page " + std::to_string(p) + std::string(70000 * (p + 1), 'x')));
      EXPECT_EQ(Send(pipe_protocol::BuildEndPage(3, Utf8ToUtf16(files.back()), dm)), pipe_protocol::kAccepted);
    }
    EXPECT_EQ(Send(pipe_protocol::BuildDevmodeRequest(pipe_protocol::kEndDoc, 4, dm)), pipe_protocol::kAccepted);
    return files;
  }

  JobRecorder recorder;
  platform::UnixSocket client;
};

}  // namespace

TEST_F(JobAssemblyTest, ThreePageColourJobBecomesAPackageOfPagesAndMetadata) {
  std::vector<std::string> pageBytes;
  const auto files = PrintJob(u"Quarterly report", A4Portrait300(), 3);
  ASSERT_EQ(recorder.Calls(), 1);
  const std::string package = Utf16ToUtf8(recorder.Last().path);
  const auto entries = ReadZipEntries(package);
  ASSERT_EQ(entries.size(), 4u);
  for (int p = 0; p < 3; ++p) {
    char name[16];
    std::snprintf(name, sizeof name, "PAGE%04d.PNG", p);
    EXPECT_EQ(entries[p].name, name);
    EXPECT_EQ(entries[p].bytes, "\x89PNG page " + std::to_string(p) + std::string(70000 * (p + 1), 'x'));
    EXPECT_FALSE(FileExists(files[p])) << "stored pages are deleted";
  }
  EXPECT_EQ(entries[3].name, "Metadata.xml");
  EXPECT_EQ(entries[3].bytes.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Metadata>", 0), 0u)
      << entries[3].bytes.substr(0, 80);

  CJobTicket back;
  CIstreamOnXml in;
  ASSERT_TRUE(in.OpenBytes(entries[3].bytes, nullptr));
  ASSERT_TRUE(ReadMembers(back, in));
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
  EXPECT_EQ(back.FixedPages.GetAt(0)->LogPixelsX, 2480);
  EXPECT_EQ(back.FixedPages.GetAt(0)->LogPixelsY, 3507);

  // A second, independent zip reader agrees the archive is sound.
  EXPECT_EQ(std::system(("unzip -tqq '" + package + "' >/dev/null").c_str()), 0);
}

TEST_F(JobAssemblyTest, LandscapePagesSwapTheirPixelCounts) {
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
  EXPECT_EQ(recorder.Last().ticket.TotalPages, 0);
  EXPECT_EQ(recorder.Last().ticket.FixedPages.GetCount(), 0u);
  EXPECT_EQ(recorder.Last().ticket.Copies, 2);
  const auto entries = ReadZipEntries(Utf16ToUtf8(recorder.Last().path));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Metadata.xml");
}

TEST_F(JobAssemblyTest, SecondStartDocClosesTheFirstPackageAndLeavesItBehind) {
  EXPECT_EQ(Send(pipe_protocol::BuildStartDoc(1, u"Abandoned", 1, A4Portrait300())), pipe_protocol::kAccepted);
  PrintJob(u"Second", A4Portrait300(), 1);
  EXPECT_EQ(recorder.Calls(), 1);
  // Both packages are in the folder: the abandoned one stays behind.
  size_t packageFiles = 0;
  for (const auto& e : std::filesystem::directory_iterator(packages)) packageFiles += e.path() != Utf16ToUtf8(recorder.Last().path);
  EXPECT_EQ(packageFiles, 1u);
}

TEST_F(JobAssemblyTest, PagePathsThatAreNotThePeersOwnFilesAreSkippedAndKept) {
  const std::string target = WritePageFile(scratch, "target.png", "secret");
  const std::string link = scratch + "/link.png";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::vector<std::string> paths = {link, scratch + "/missing.png", scratch};
  std::string foreign;
  if (geteuid() == 0) {  // a file of another user needs root to make
    foreign = WritePageFile(scratch, "foreign.png", "theirs");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    paths.push_back(foreign);
  }
  const auto dm = A4Portrait300();
  CSystemLogCapture log;
  ASSERT_TRUE(log.IsActive());
  ASSERT_EQ(Send(pipe_protocol::BuildStartDoc(1, u"Probe", 1, dm)), pipe_protocol::kAccepted);
  for (const auto& p : paths) EXPECT_EQ(Send(pipe_protocol::BuildEndPage(3, Utf8ToUtf16(p), dm)), pipe_protocol::kAccepted);
  ASSERT_EQ(Send(pipe_protocol::BuildDevmodeRequest(pipe_protocol::kEndDoc, 4, dm)), pipe_protocol::kAccepted);
  EXPECT_EQ(recorder.Last().ticket.TotalPages, 0);
  const std::pair<std::string, const char*> skipped[] = {
      {link, "it is a link"}, {scratch + "/missing.png", "it cannot be opened"}, {scratch, "it is not a regular file"},
      {foreign, "it belongs to another user"}};
  for (const auto& [path, why] : skipped) {
    if (!path.empty()) { EXPECT_TRUE(log.Contains("page file " + path + " skipped: " + why + "\n")) << log.Text(); }
  }
  EXPECT_TRUE(FileExists(link));
  EXPECT_TRUE(FileExists(target));
  if (!foreign.empty()) { EXPECT_TRUE(FileExists(foreign)); }
  const auto entries = ReadZipEntries(Utf16ToUtf8(recorder.Last().path));
  ASSERT_EQ(entries.size(), 1u);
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
    other.WriteAll(request.data(), request.size());
    uint8_t byte;
    _exit(other.ReadSome(&byte, 1) <= 0 ? 0 : 4);  // closed or reset, nothing said
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(daemon.GetOpenJobCount(), 0);
}

namespace {

std::string PageBytes(int p, size_t size) { return "\x89PNG page " + std::to_string(p) + std::string(size, 'a' + p); }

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
    const std::string file = WritePageFile(scratch, "p" + std::to_string(s) + "-" + std::to_string(counts[s]),
                                           PageBytes(10 * s + counts[s], 5000));
    ++counts[s];
    ASSERT_EQ(Exchange(*sides[s], pipe_protocol::BuildEndPage(3, Utf8ToUtf16(file), dm)), pipe_protocol::kAccepted);
  }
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
    for (int p = 0; p < expected[j].pages; ++p) EXPECT_EQ(entries[p].bytes, PageBytes(10 * expected[j].side + p, 5000));
    EXPECT_EQ(entries.back().name, "Metadata.xml");
  }
}

TEST_F(JobAssemblyTest, ConnectionClosedMidJobLeavesNoPackageAndTheNextJobGoesThrough) {
  const auto dm = A4Portrait300();
  {
    platform::UnixSocket cancelled = ConnectToDaemon(name);
    ASSERT_EQ(Exchange(cancelled, pipe_protocol::BuildStartDoc(1, u"Cancelled", 1, dm)), pipe_protocol::kAccepted);
    const std::string file = WritePageFile(scratch, "cancelled.png", PageBytes(0, 1000));
    ASSERT_EQ(Exchange(cancelled, pipe_protocol::BuildEndPage(3, Utf8ToUtf16(file), dm)), pipe_protocol::kAccepted);
    ASSERT_EQ(Exchange(cancelled, pipe_protocol::BuildDevmodeRequest(pipe_protocol::kStartPage, 5, dm)),
              pipe_protocol::kAccepted);  // the page above is stored by now
    EXPECT_EQ(FilesIn(packages), 1u);
  }
  ASSERT_TRUE(WaitForConnections(daemon, 1));  // the fixture's client remains
  EXPECT_EQ(daemon.GetOpenJobCount(), 0);
  EXPECT_EQ(FilesIn(packages), 0u) << "the unfinished package is deleted";
  EXPECT_EQ(recorder.Calls(), 0);
  PrintJob(u"Next", dm, 1);
  EXPECT_EQ(recorder.Calls(), 1);
  EXPECT_TRUE(recorder.Last().failure.empty());
  EXPECT_EQ(ReadZipEntries(Utf16ToUtf8(recorder.Last().path)).size(), 2u);
}

TEST_F(JobAssemblyTest, HugeAndOwnPackagePagesAreRefusedAtOnce) {
  const std::string sparse = scratch + "/sparse.png";
  {
    platform::UniqueFd fd(open(sparse.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.IsValid());
    ASSERT_EQ(ftruncate(fd.Get(), int64_t{8} << 30), 0);
  }
  const auto dm = A4Portrait300();
  ASSERT_EQ(Send(pipe_protocol::BuildStartDoc(1, u"Probe", 1, dm)), pipe_protocol::kAccepted);
  ASSERT_EQ(FilesIn(packages), 1u);
  const std::string ownPackage = std::filesystem::directory_iterator(packages)->path();
  for (const std::string& page : {sparse, ownPackage}) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(client.WriteAll(pipe_protocol::BuildEndPage(3, Utf8ToUtf16(page), dm).data(), 756));
    // The EndPage reply, then the reply to the next request: both well
    // inside the client's limit, because nothing of the page is read.
    for (int reply = 0; reply < 2; ++reply) {
      uint8_t bytes[16];
      ASSERT_TRUE(client.ReadExactWithin(bytes, sizeof bytes, pipe_protocol::kReplyTimeoutMs));
      if (reply == 0) { ASSERT_TRUE(client.WriteAll(pipe_protocol::BuildDevmodeRequest(pipe_protocol::kStartPage, 9, dm).data(), 236)); }
    }
  }
  ASSERT_EQ(Send(pipe_protocol::BuildDevmodeRequest(pipe_protocol::kEndDoc, 4, dm)), pipe_protocol::kAccepted);
  EXPECT_EQ(recorder.Last().ticket.TotalPages, 0);
  EXPECT_TRUE(FileExists(sparse));
  EXPECT_EQ(ReadZipEntries(ownPackage).size(), 1u) << "the package is whole and holds only its ticket";
}

// A package folder that fills up: a small tmpfs of its own.
class FullDiskTest : public JobAssemblyTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs for the package folder needs root";
    JobAssemblyTest::SetUp();
    ASSERT_EQ(mount("tmpfs", packages.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700"), 0)
        << std::strerror(errno);
    mounted = true;
  }
  void TearDown() override {
    if (mounted) {
      daemon.Stop();
      EXPECT_EQ(umount2(packages.c_str(), MNT_DETACH), 0);
    }
    if (geteuid() == 0) JobAssemblyTest::TearDown();
  }
  bool mounted = false;
};

TEST_F(FullDiskTest, PageThatDoesNotFitFailsTheJobKeepsTheFileAndAFreedDiskTakesTheNextJob) {
  // Random bytes do not deflate: 400 KiB cannot fit in 256 KiB.
  std::string noise(400 * 1024, '\0');
  uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  const std::string big = WritePageFile(scratch, "big.png", noise);
  const auto dm = A4Portrait300();
  ASSERT_EQ(Send(pipe_protocol::BuildStartDoc(1, u"Too big", 1, dm)), pipe_protocol::kAccepted);
  ASSERT_EQ(Send(pipe_protocol::BuildEndPage(3, Utf8ToUtf16(big), dm)), pipe_protocol::kAccepted);
  ASSERT_EQ(Send(pipe_protocol::BuildDevmodeRequest(pipe_protocol::kEndDoc, 4, dm)), pipe_protocol::kAccepted);
  ASSERT_EQ(recorder.Calls(), 1);
  EXPECT_NE(recorder.Last().failure.find("PAGE0000.PNG"), std::string::npos) << recorder.Last().failure;
  EXPECT_TRUE(FileExists(big)) << "a page that was not stored stays";
  EXPECT_EQ(recorder.Last().ticket.TotalPages, 0);

  // The handler owns the failed package; once it is gone the disk is free.
  ASSERT_EQ(unlink(Utf16ToUtf8(recorder.Last().path).c_str()), 0);
  PrintJob(u"Fits", dm, 1);
  EXPECT_EQ(recorder.Calls(), 2);
  EXPECT_TRUE(recorder.Last().failure.empty()) << recorder.Last().failure;
  EXPECT_EQ(ReadZipEntries(Utf16ToUtf8(recorder.Last().path)).size(), 2u);
}

TEST_F(JobAssemblyTest, PageFileThatFailsToReadFailsTheJob) {
  // Our own memory file is a regular file of ours whose read at offset 0
  // fails (nothing is mapped there).
  const std::string unreadable = "/proc/" + std::to_string(getpid()) + "/mem";
  const auto dm = A4Portrait300();
  ASSERT_EQ(Send(pipe_protocol::BuildStartDoc(1, u"Unreadable", 1, dm)), pipe_protocol::kAccepted);
  ASSERT_EQ(Send(pipe_protocol::BuildEndPage(3, Utf8ToUtf16(unreadable), dm)), pipe_protocol::kAccepted);
  // A later good page of a failed job is not stored, and its file stays.
  const std::string good = WritePageFile(scratch, "good.png", PageBytes(1, 100));
  ASSERT_EQ(Send(pipe_protocol::BuildEndPage(3, Utf8ToUtf16(good), dm)), pipe_protocol::kAccepted);
  ASSERT_EQ(Send(pipe_protocol::BuildDevmodeRequest(pipe_protocol::kEndDoc, 4, dm)), pipe_protocol::kAccepted);
  ASSERT_EQ(recorder.Calls(), 1);
  EXPECT_NE(recorder.Last().failure.find("reading the page file failed"), std::string::npos) << recorder.Last().failure;
  EXPECT_EQ(recorder.Last().ticket.TotalPages, 0);
  EXPECT_TRUE(FileExists(good));
  PrintJob(u"Next", dm, 1);
  EXPECT_TRUE(recorder.Last().failure.empty()) << recorder.Last().failure;
}
