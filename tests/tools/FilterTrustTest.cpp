// The filter as the spooler runs it (as lp) against daemons of other
// accounts: pages reach only the job owner's daemon, as sealed memory files
// no other account can reach by any path, even one that printed before and
// planted every name the pages once had; two users printing at once get
// exactly their own pages; an account that squats on the owner's pipe gets
// nothing. Accounts are created by the tests (root only) and removed
// afterwards.
#include <gtest/gtest.h>
#include <cups/raster.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "intake/VexaPrintDaemon.h"
#include "tests/intake/PipeTestSupport.h"
#include "tests/platform/TestAccount.h"
#include "tests/support/ReachableCopy.h"
#include "tests/tools/ToolsTestSupport.h"

namespace {

namespace fs = std::filesystem;

class FilterTrust : public testing::Test {
 protected:
  void SetUp() override {
    m_lp = SpoolerUser();
    if (geteuid() != 0 || !m_lp) GTEST_SKIP() << "needs root and the spooler's user lp";
    ASSERT_TRUE(m_owner.IsMade());
    ASSERT_TRUE(tools_test::MakePdf(m_documents / "doc.pdf", 3));
    ASSERT_EQ(tools_test::Run({"cupsfilter", "-p", VEXA_PPD_FILE, "-m", "application/vnd.cups-raster",
                               m_documents / "doc.pdf"},
                              {}, m_documents / "doc.ras"),
              0);
    // Like /var/tmp, and given to the filter as its temporary folder:
    // every user may make a folder there.
    fs::permissions(m_pages.Path(), fs::perms(01777));
    m_pipe = "VexaPrintDaemonTrust." + std::to_string(getpid());
  }

  // Starts the filter as lp for a job of owner (the owner account by
  // default) on raster (doc.ras by default); its pid. Its standard error
  // goes to log (stderr.log by default).
  pid_t StartFilterAsSpooler(const std::string& title, const std::string& owner = {}, const std::string& raster = {},
                             const std::string& log = {}) {
    const std::string lp = std::to_string(m_lp->first), lpGroup = std::to_string(m_lp->second);
    return tools_test::Spawn({"setpriv", "--reuid=" + lp, "--regid=" + lpGroup, "--clear-groups", "--",
                              m_bin.Path(VEXA_FILTER_FILE), "41", owner.empty() ? m_owner.Name() : owner, title, "1", "",
                              raster.empty() ? m_documents / "doc.ras" : raster},
                             {{"VEXA_PIPE_NAME", m_pipe},
                              {"TMPDIR", m_pages.Path()},
                              {"VEXA_PAGE_TMPDIR", m_pages.Path()},
                              {"VEXA_PLUGIN_PATH", m_bin.Path(VEXA_PLUGIN_FILE)}},
                             "/dev/null", log.empty() ? m_documents / "stderr.log" : log);
  }
  // The same, waited for: its exit status.
  int RunFilterAsSpooler(const std::string& title, const std::string& owner = {}) {
    const int status = tools_test::WaitStatus(StartFilterAsSpooler(title, owner));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A daemon of the account (uid, gid) whose packages stay in folder (made
  // for it here); its pid and the descriptor whose closing stops it. It
  // exits with the number of whole jobs it received.
  std::pair<pid_t, int> StartDaemon(uid_t uid, gid_t gid, const std::string& folder) {
    fs::create_directory(folder);
    if (chown(folder.c_str(), uid, gid) != 0) return {-1, -1};
    const std::string pipe = m_pipe;
    return RunAs(uid, gid, [pipe, folder](int control) {
      struct Counter {
        int whole = 0;
        EndDocAnswer OnEndDoc(CPrintJob& job) {
          whole += !job.HasFailed();
          return EndDocAnswer::Uploaded();
        }
      } counter;
      CVexaPrintDaemon daemon;
      daemon.SetPackageFolder(folder);
      daemon.m_endDoc = MakeDelegate(&counter, &Counter::OnEndDoc);
      if (!daemon.Start(Utf8ToUtf16(pipe))) return 101;
      char byte;
      while (read(control, &byte, 1) > 0) {
      }
      daemon.Stop();
      return counter.whole;
    });
  }

  // A child process as account uid that runs until the returned pipe's
  // write end is closed; its exit code is what body returned.
  template <class Body>
  std::pair<pid_t, int> RunAs(uid_t uid, gid_t gid, Body body) {
    int control[2];
    if (pipe2(control, O_CLOEXEC) != 0) return {-1, -1};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      close(control[1]);
      if (!BecomeUser(uid, gid)) _exit(100);
      _exit(body(control[0]));
    }
    close(control[0]);
    return {child, control[1]};
  }

  std::optional<std::pair<uid_t, gid_t>> m_lp;
  CTestAccount m_owner{"o"};
  // The filter and plug-in where the spooler's user can reach them.
  ReachableCopy m_bin{VEXA_FILTER_FILE, VEXA_PLUGIN_FILE};
  tools_test::ScratchFolder m_documents, m_pages;
  std::string m_pipe;
};

// The pages of every package in folder, in order, as bytes.
std::vector<std::vector<uint8_t>> PackagePages(const std::string& folder, size_t& packages) {
  std::vector<std::vector<uint8_t>> pages;
  packages = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    ++packages;
    for (const ZipEntry& entry : ReadZipEntries(e.path()))
      if (entry.name != "Metadata.xml") pages.emplace_back(entry.bytes.begin(), entry.bytes.end());
  }
  return pages;
}

// Raster of tiny grey pages (8 x 8 pixels of an A4 sheet at 1 dpi), page
// p filled with values[p]: pages that tell themselves apart by content.
bool WriteGreyRaster(const std::string& path, const std::vector<uint8_t>& values) {
  platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  cups_raster_t* out = fd.IsValid() ? cupsRasterOpen(fd.Get(), CUPS_RASTER_WRITE) : nullptr;
  if (!out) return false;
  cups_page_header2_t h{};
  std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "A4");
  h.cupsPageSize[0] = 595;
  h.cupsPageSize[1] = 842;
  h.PageSize[0] = 595;
  h.PageSize[1] = 842;
  h.HWResolution[0] = h.HWResolution[1] = 1;
  h.cupsColorSpace = CUPS_CSPACE_SW;
  h.NumCopies = 1;
  h.cupsWidth = h.cupsHeight = 8;
  h.cupsBitsPerColor = h.cupsBitsPerPixel = 8;
  h.cupsBytesPerLine = 8;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  bool ok = true;
  for (uint8_t v : values) {
    std::vector<uint8_t> row(8, v);
    ok = ok && cupsRasterWriteHeader2(out, &h);
    for (int y = 0; y < 8 && ok; ++y) ok = cupsRasterWritePixels(out, row.data(), 8) == 8;
  }
  cupsRasterClose(out);
  return ok;
}

}  // namespace

TEST_F(FilterTrust, AnAccountThatPrintedBeforeCannotReachTheNextUsersPages) {
  CTestAccount attacker("a");
  ASSERT_TRUE(attacker.IsMade());
  tools_test::ScratchFolder packages;
  const std::string attackersPackages = packages / "attacker", ownersPackages = packages / "owner";
  auto [attackersDaemon, stopAttackers] = StartDaemon(attacker.Uid(), attacker.Gid(), attackersPackages);
  auto [ownersDaemon, stopOwners] = StartDaemon(m_owner.Uid(), m_owner.Gid(), ownersPackages);
  ASSERT_GT(attackersDaemon, 0);
  ASSERT_GT(ownersDaemon, 0);
  ASSERT_EQ(RunFilterAsSpooler("The attacker's own", attacker.Name()), 0)
      << tools_test::ReadFile(m_documents / "stderr.log");

  // The attacker plants every name a page file ever had in the filter's
  // temporary folder, as files of its own that anyone may write, and then
  // watches: new files there, and every descriptor of every process it can
  // open through /proc, for the owner's pages.
  const std::string planted = m_pages / ("VexuUni." + std::to_string(m_lp->first));
  const std::string pagesFolder = m_pages.Path();
  auto [spy, stopSpy] = RunAs(attacker.Uid(), attacker.Gid(), [planted, pagesFolder](int control) {
    if (mkdir(planted.c_str(), 0777) != 0 || chmod(planted.c_str(), 0777) != 0) return 101;
    for (unsigned n = 0; n <= 0xFFFF; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "/%X.TMP", n);
      platform::UniqueFd fd(open((planted + name).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
      if (!fd.IsValid() || fchmod(fd.Get(), 0666) != 0) return 102;
    }
    int reached = 0;
    for (;;) {
      pollfd item{control, POLLIN, 0};
      if (poll(&item, 1, 0) != 0) break;
      DIR* proc = opendir("/proc");
      if (!proc) return 104;
      while (dirent* process = readdir(proc)) {
        const std::string fds = std::string("/proc/") + process->d_name + "/fd";
        DIR* dir = opendir(fds.c_str());
        if (!dir) continue;
        while (dirent* fd = readdir(dir)) {
          const std::string path = fds + "/" + fd->d_name;
          char target[256] = {};
          if (readlink(path.c_str(), target, sizeof target - 1) <= 0 || std::strncmp(target, "/memfd:", 7) != 0)
            continue;
          platform::UniqueFd page(open(path.c_str(), O_RDONLY | O_CLOEXEC));
          reached += page.IsValid();
        }
        closedir(dir);
      }
      closedir(proc);
      std::error_code ignored;
      for (const auto& e : fs::directory_iterator(pagesFolder, ignored))
        reached += e.path() != planted;  // anything but its own folder
    }
    return reached;
  });
  ASSERT_GT(spy, 0);
  // Every name is planted before the owner prints.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(planted + "/FFFF.TMP"); }, 60000));
  EXPECT_EQ(RunFilterAsSpooler("The owner's secret"), 0) << tools_test::ReadFile(m_documents / "stderr.log");
  close(stopSpy);
  EXPECT_EQ(WaitForChild(spy), 0) << "pages or files the attacker reached";
  close(stopAttackers);
  close(stopOwners);
  EXPECT_EQ(WaitForChild(attackersDaemon), 1) << "whole jobs of the attacker's daemon";
  EXPECT_EQ(WaitForChild(ownersDaemon), 1) << "whole jobs of the owner's daemon";

  size_t jobs = 0;
  const auto pages = PackagePages(ownersPackages, jobs);
  EXPECT_EQ(jobs, 1u);
  ASSERT_EQ(pages.size(), 3u);
  for (const auto& page : pages) {
    tools_test::Picture picture;
    EXPECT_TRUE(tools_test::Decode(page, picture)) << "a whole page";
  }
  size_t written = 0;
  for (const auto& e : fs::directory_iterator(planted)) written += fs::file_size(e.path()) != 0;
  EXPECT_EQ(written, 0u) << "no page went into a planted file";
}

// Two users print a hundred pages each at the same moment: each daemon
// gets one job of exactly its own pages, in order, told apart by content.
TEST_F(FilterTrust, TwoUsersPrintingAHundredPagesAtOnceGetExactlyTheirOwnPages) {
  CTestAccount other("b");
  ASSERT_TRUE(other.IsMade());
  constexpr int kPages = 100;
  std::vector<uint8_t> ownersValues, othersValues;
  for (int p = 0; p < kPages; ++p) {
    ownersValues.push_back(static_cast<uint8_t>(2 * p));
    othersValues.push_back(static_cast<uint8_t>(2 * p + 1));
  }
  ASSERT_TRUE(WriteGreyRaster(m_documents / "owner.ras", ownersValues));
  ASSERT_TRUE(WriteGreyRaster(m_documents / "other.ras", othersValues));
  tools_test::ScratchFolder packages;
  auto [ownersDaemon, stopOwners] = StartDaemon(m_owner.Uid(), m_owner.Gid(), packages / "owner");
  auto [othersDaemon, stopOthers] = StartDaemon(other.Uid(), other.Gid(), packages / "other");
  ASSERT_GT(ownersDaemon, 0);
  ASSERT_GT(othersDaemon, 0);
  ASSERT_TRUE(platform::UnixSocket::Connect(pipe_protocol::PipeAddress(m_pipe, m_owner.Uid()), 2000).IsOpen());
  ASSERT_TRUE(platform::UnixSocket::Connect(pipe_protocol::PipeAddress(m_pipe, other.Uid()), 2000).IsOpen());

  const pid_t first = StartFilterAsSpooler("Owner's hundred", m_owner.Name(), m_documents / "owner.ras",
                                           m_documents / "owner.log");
  const pid_t second = StartFilterAsSpooler("Other's hundred", other.Name(), m_documents / "other.ras",
                                            m_documents / "other.log");
  EXPECT_EQ(tools_test::WaitStatus(first), 0) << tools_test::ReadFile(m_documents / "owner.log");
  EXPECT_EQ(tools_test::WaitStatus(second), 0) << tools_test::ReadFile(m_documents / "other.log");
  close(stopOwners);
  close(stopOthers);
  EXPECT_EQ(WaitForChild(ownersDaemon), 1);
  EXPECT_EQ(WaitForChild(othersDaemon), 1);

  // The grey each page decodes to, in package order.
  auto greys = [&](const std::string& folder) {
    size_t jobs = 0;
    std::vector<int> values;
    for (const auto& page : PackagePages(folder, jobs)) {
      tools_test::Picture picture;
      values.push_back(tools_test::Decode(page, picture) && !picture.pixels.empty() ? picture.pixels[0] : -1);
    }
    EXPECT_EQ(jobs, 1u) << folder;
    return values;
  };
  const std::vector<int> owners = greys(packages / "owner"), others = greys(packages / "other");
  ASSERT_EQ(owners.size(), static_cast<size_t>(kPages));
  ASSERT_EQ(others.size(), static_cast<size_t>(kPages));
  // The page values of the two documents interleave, so a page of the one
  // in the package of the other, or two pages swapped, shows.
  for (int p = 0; p < kPages; ++p) {
    EXPECT_LT(owners[p], others[p]) << "page " << p;
    if (p > 0) { EXPECT_GT(owners[p], others[p - 1]) << "page " << p; }
  }
}

TEST_F(FilterTrust, AccountSquattingOnTheOwnersPipeGetsNoPageAndTheJobFailsAtItsStart) {
  CTestAccount squatter("s");
  ASSERT_TRUE(squatter.IsMade());
  struct Case {
    const char* what;
    bool answers;
  } cases[] = {{"a squatter that answers", true}, {"a silent squatter", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string address = pipe_protocol::PipeAddress(m_pipe, m_owner.Uid());
    const bool answers = c.answers;
    // Exits 0 when nobody sent it a byte.
    auto [squatterPid, stop] = RunAs(squatter.Uid(), squatter.Gid(), [&](int control) {
      platform::UnixSocket listener = platform::UnixSocket::Listen(address);
      if (!listener.IsOpen()) return 101;
      size_t received = 0;
      for (;;) {
        pollfd items[] = {{control, POLLIN, 0}, {listener.Fd(), POLLIN, 0}};
        if (poll(items, 2, -1) < 0 || items[0].revents) break;
        platform::UnixSocket peer = listener.Accept();
        uint8_t header[16];
        while (peer.IsOpen() && peer.ReadExactWithin(header, sizeof header, 2000)) {
          received += sizeof header;
          std::vector<uint8_t> body(CPacketHeader::Load(header).length % 4096);
          if (!peer.ReadExactWithin(body.data(), body.size(), 2000)) break;
          received += body.size();
          const auto reply = pipe_protocol::BuildReply(CPacketHeader::Load(header).id, pipe_protocol::kAccepted);
          if (answers && !peer.WriteAll(reply.data(), reply.size())) break;
        }
      }
      return received == 0 ? 0 : 1;
    });
    ASSERT_GT(squatterPid, 0);
    // The squatter listens before the job starts.
    ASSERT_TRUE(platform::UnixSocket::Connect(address, 2000).IsOpen());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunFilterAsSpooler("Secret"), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string log = tools_test::ReadFile(m_documents / "stderr.log");
    EXPECT_NE(log.find("treated as not running"), std::string::npos) << log;
    EXPECT_NE(log.find("VexaPrintDaemon is not running for user " + m_owner.Name()), std::string::npos) << log;
    EXPECT_LT(took, std::chrono::milliseconds(pipe_protocol::kReplyTimeoutMs) + std::chrono::seconds(5));
    close(stop);
    EXPECT_EQ(WaitForChild(squatterPid), 0) << "bytes reached the squatter";

    EXPECT_EQ(tools_test::FilesBelow(m_pages.Path()), 0u) << "no page anywhere";
  }
}
