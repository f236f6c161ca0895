// The filter as the spooler runs it (as lp) against daemons of other
// accounts: pages reach only the job owner's daemon, through one page
// folder, and an account that squats on the owner's pipe gets nothing.
// Accounts are created by the tests (root only) and removed afterwards.
#include <gtest/gtest.h>
#include <acl/libacl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/acl.h>
#include <unistd.h>

#include <chrono>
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
    // Like /var/tmp: every user may make a folder there.
    fs::permissions(m_pages.Path(), fs::perms(01777));
    m_pipe = "VexaPrintDaemonTrust." + std::to_string(getpid());
  }

  // Runs the filter as lp for a job of the owner account; its exit status.
  int RunFilterAsSpooler(const std::string& title) {
    const std::string lp = std::to_string(m_lp->first), lpGroup = std::to_string(m_lp->second);
    return tools_test::Run({"setpriv", "--reuid=" + lp, "--regid=" + lpGroup, "--clear-groups", "--", m_bin.Path(VEXA_FILTER_FILE),
                            "41", m_owner.Name(), title, "1", "", m_documents / "doc.ras"},
                           {{"VEXA_PIPE_NAME", m_pipe},
                            {"VEXA_PAGE_TMPDIR", m_pages.Path()},
                            {"VEXA_PLUGIN_PATH", m_bin.Path(VEXA_PLUGIN_FILE)}},
                           "/dev/null", m_documents / "stderr.log");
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

bool HasAclEntryFor(const std::string& path, uid_t uid) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (!acl) return false;
  char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
  const bool found = text && std::string(text).find("user:" + std::to_string(uid) + ":") != std::string::npos;
  acl_free(text);
  acl_free(acl);
  return found;
}

}  // namespace

TEST_F(FilterTrust, ThreeJobsOfThreePagesUseOnePageFolderAndRemoveEmptyLeftovers) {
  // Fallback folders of an earlier run: the empty one goes, the other stays.
  for (const char* leftover : {"VexuUni.empty1", "VexuUni.full01"}) {
    fs::create_directory(m_pages / leftover);
    ASSERT_EQ(chown((m_pages / leftover).c_str(), m_lp->first, m_lp->second), 0);
  }
  tools_test::WriteFile(m_pages / "VexuUni.full01/old.png", "old");

  tools_test::ScratchFolder packages;
  ASSERT_EQ(chown(packages.Path().c_str(), m_owner.Uid(), m_owner.Gid()), 0);
  const std::string pipe = m_pipe, packageFolder = packages.Path();
  // The owner's daemon counts whole jobs of three pages.
  auto [daemonPid, stop] = RunAs(m_owner.Uid(), m_owner.Gid(), [&](int control) {
    struct Counter {
      int whole = 0;
      int OnEndDoc(CPrintJob& job) {
        const auto entries = ReadZipEntries(Utf16ToUtf8(job.GetPackagePath()));
        whole += !job.HasFailed() && job.GetTicket().TotalPages == 3 && entries.size() == 4;
        return 1;
      }
    } counter;
    CVexaPrintDaemon daemon;
    daemon.SetPackageFolder(packageFolder);
    daemon.m_endDoc = MakeDelegate(&counter, &Counter::OnEndDoc);
    if (!daemon.Start(Utf8ToUtf16(pipe))) return 101;
    char byte;
    while (read(control, &byte, 1) > 0) {
    }
    daemon.Stop();
    return counter.whole;
  });
  ASSERT_GT(daemonPid, 0);
  for (int job = 0; job < 3; ++job) {
    EXPECT_EQ(RunFilterAsSpooler("Job " + std::to_string(job)), 0) << tools_test::ReadFile(m_documents / "stderr.log");
  }
  close(stop);
  EXPECT_EQ(WaitForChild(daemonPid), 3) << "whole jobs the owner's daemon received";

  std::set<std::string> folders;
  for (const auto& e : fs::directory_iterator(m_pages.Path())) folders.insert(e.path().filename());
  const std::string own = "VexuUni." + std::to_string(m_lp->first);
  EXPECT_EQ(folders, (std::set<std::string>{own, "VexuUni.full01"}));
  EXPECT_TRUE(fs::is_empty(m_pages / own)) << "every page was stored and removed";
  EXPECT_TRUE(HasAclEntryFor(m_pages / own, m_owner.Uid()));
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

    for (const auto& e : fs::recursive_directory_iterator(m_pages.Path())) {
      EXPECT_FALSE(e.is_regular_file()) << e.path();
      EXPECT_FALSE(HasAclEntryFor(e.path(), squatter.Uid())) << e.path();
    }
  }
}
