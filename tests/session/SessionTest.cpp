// The session core with no window and no interface library: print jobs
// through a real pipe server to the server simulator with the headless
// prompts, what each job's outcome and its system-log line say, the
// automatic login's reconnection when the link drops on the way, and the
// control interface over the session.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "intake/PipeClient.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"
#include "platform/TcpSocket.h"
#include "protocol/Commands.h"
#include "protocol/PendingRequestTable.h"
#include "serialization/OstreamOnPacket.h"
#include "serialization/Packet.h"
#include "session/HeadlessPrompts.h"
#include "session/SessionControl.h"
#include "session/SessionObserver.h"
#include "session/UploadProgress.h"
#include "session/VexaSession.h"
#include "tests/intake/PipeTestSupport.h"
#include "tests/protocol/ServerProcess.h"
#include "tests/session/SessionSupport.h"

namespace {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = MakeScratchFolder();
    packages = scratch + "/packages";
    outbox = scratch + "/state/VexaPrint/outbox";
    ASSERT_EQ(mkdir(packages.c_str(), 0700), 0);
    pipe = UniquePipeName();
  }
  void TearDown() override {
    if (session) session->Stop();
    session.reset();
    prompts.reset();
    RemoveFolder(scratch);
  }

  void MakeSession(uint16_t port, const char16_t* savedPassword, bool outboxOn = true) {
    std::optional<CLoginRequest> saved;
    if (savedPassword) saved = CVexaUserClient::MakeLoginRequest(4, u"zhangwei", savedPassword);
    prompts = std::make_unique<CHeadlessPrompts>(saved, nullptr);
    CVexaSession::Options options;
    options.pipeName = Utf8ToUtf16(pipe);
    options.packageFolder = packages;
    options.updateFolder = scratch;
    options.outbox.on = outboxOn;
    options.outbox.folder = outbox;
    session = std::make_unique<CVexaSession>(options, *prompts);
    session->SetObserver(&recorder);
    session->SetServer({u"127.0.0.1", port, 2000});
    session->GetClient().SetRetryDelays(50, 200);
    ASSERT_TRUE(session->Start());
  }

  bool Print(const std::u16string& name, int pages) { return PrintDocument(pipe, name, pages) == pipe_protocol::kAccepted; }

  bool PackageFolderEmpty() const { return std::filesystem::is_empty(packages); }

  std::string scratch, packages, outbox, pipe;
  Recorder recorder;
  std::unique_ptr<CHeadlessPrompts> prompts;
  std::unique_ptr<CVexaSession> session;
};

// Nothing of the interface library is in this process.
TEST(SessionLinkTest, NoQtLibraryIsLoaded) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) EXPECT_EQ(line.find("libQt"), std::string::npos) << line;
}

// With the outbox off, each job ends in one outcome, logged once with its id
// and document name; only an upload the server took is reported as done,
// and nothing is kept.
TEST_F(SessionTest, WithTheOutboxOffEveryJobEndsInOneOutcomeThatSaysWhy) {
  const struct Case {
    const char* name;
    std::vector<std::string> serverArgs;
    bool serverRuns;
    const char16_t* savedPassword;
    JobOutcome::Code code;
    CommandResult::Cause cause;
    uint32_t status;
    const char* logged;  // part of the log line
    size_t uploads;
  } cases[] = {
      {"uploaded", {}, true, u"secret", JobOutcome::Code::kUploaded, CommandResult::Cause::kDone,
       response::kJobinfo, "uploaded as server job", 1},
      {"upload refused", {"--refuse-upload"}, true, u"secret", JobOutcome::Code::kRefused,
       CommandResult::Cause::kRefused, 1, "refused, not uploaded: the upload failed: refused with code 1", 0},
      {"upload request unanswered", {"--silent", std::to_string(command::kUploadJob)}, true, u"secret",
       JobOutcome::Code::kRefused, CommandResult::Cause::kTimedOut, response::kTimedOut,
       "refused, not uploaded: the upload failed: timed out", 0},
      {"login refused", {}, true, u"wrong", JobOutcome::Code::kCancelled, CommandResult::Cause::kNotConnected,
       response::kFailure, "cancelled, not uploaded: nobody logged in", 0},
      {"no saved account", {}, true, nullptr, JobOutcome::Code::kCancelled, CommandResult::Cause::kNotConnected,
       response::kFailure, "cancelled, not uploaded: nobody logged in", 0},
      {"server unreachable", {}, false, u"secret", JobOutcome::Code::kRefused, CommandResult::Cause::kNotConnected,
       response::kFailure, "refused, not uploaded: the server cannot be reached", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    CServerProcess server(c.serverArgs);
    if (c.serverRuns) { ASSERT_TRUE(server.Start()); }
    MakeSession(c.serverRuns ? server.Port() : ClosedPort(), c.savedPassword, /*outbox=*/false);
    session->SetServer({u"127.0.0.1", c.serverRuns ? server.Port() : ClosedPort(), 1000});
    // The end of the document is refused unless the job was uploaded, so
    // that the spooler's job fails rather than completes.
    EXPECT_EQ(Print(u"Two pages", 2), c.code == JobOutcome::Code::kUploaded);

    const std::vector<JobOutcome> outcomes = recorder.Outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    const JobOutcome& outcome = outcomes[0];
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.result.GetCause(), c.cause);
    EXPECT_EQ(outcome.result.Status(), c.status);
    EXPECT_EQ(outcome.document, "Two pages");
    EXPECT_FALSE(outcome.id.empty());
    const std::vector<std::string> lines = log.Containing("print job " + outcome.id + " 'Two pages'");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    EXPECT_EQ(recorder.listsChanged.load(), c.code == JobOutcome::Code::kUploaded ? 1 : 0);
    if (c.serverRuns) {
      EXPECT_EQ(server.Count("1025 "), c.code == JobOutcome::Code::kRefused || c.uploads ? 1u : 0u);
      EXPECT_EQ(!server.StoredUpload().empty(), c.uploads == 1);
    }
    if (c.savedPassword && std::u16string(c.savedPassword) == u"wrong") {
      EXPECT_EQ(server.Count("256 "), 1u);  // a refused saved account is not tried again
    }
    EXPECT_TRUE(PackageFolderEmpty());
    EXPECT_TRUE(session->GetOutbox().empty());
    EXPECT_FALSE(std::filesystem::exists(outbox));
    session->Stop();
    session.reset();
    recorder.outcomes.clear();
    recorder.listsChanged = 0;
  }
}

// A drop anywhere in the automatic login sequence leaves the reconnection
// running: the restarted server gets a login and the session is logged in.
TEST_F(SessionTest, LinkDroppedDuringTheAutomaticLoginReconnectsAndLogsIn) {
  const struct Case {
    const char* name;
    uint32_t heldCommand;  // never answered by the first server
  } cases[] = {
      {"before the update check answers", command::kCheckUpgrade},
      {"during the update's download", command::kFileOpen},
      {"before the login answers", command::kLogin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = std::make_unique<CServerProcess>(std::vector<std::string>{"--silent", std::to_string(c.heldCommand)});
    ASSERT_TRUE(first->Start());
    const uint16_t port = first->Port();
    MakeSession(port, nullptr);
    session->SetServer({u"127.0.0.1", port, 20000});
    ASSERT_TRUE(session->StartAutoLogin(Account(u"secret")));
    const std::string held = std::to_string(c.heldCommand) + " ";
    ASSERT_TRUE(WaitUntil([&] { return first->Count(held) >= 1; }, 20000, 10));
    first.reset();  // the link drops while the command waits for its answer
    ASSERT_TRUE(WaitUntil([&] { return !session->IsConnected(); }, 20000, 10));
    EXPECT_TRUE(session->GetClient().IsReconnecting());
    EXPECT_EQ(recorder.loggedIn.load(), 0);

    CServerProcess again({}, {}, port);
    ASSERT_TRUE(again.Start());
    ASSERT_TRUE(WaitUntil([&] { return session->IsLoggedIn() && recorder.loggedIn.load() >= 1; }, 20000, 10));
    EXPECT_GE(again.Count("256 "), 1u);
    session->Stop();
    session.reset();
    recorder.loggedIn = 0;
  }
}

// A refused automatic login is the server's judgement: no more attempts.
TEST_F(SessionTest, RefusedAutomaticLoginStopsReconnecting) {
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  MakeSession(server.Port(), nullptr);
  ASSERT_TRUE(session->StartAutoLogin(Account(u"wrong")));
  ASSERT_TRUE(WaitUntil([&] {
    return server.Count("256 ") >= 1 && !session->IsConnected() && !session->GetClient().IsReconnecting();
  }, 20000, 10));
  EXPECT_EQ(server.Count("256 "), 1u);
  EXPECT_EQ(recorder.loggedIn.load(), 0);
  EXPECT_EQ(recorder.lost.load(), 0);
}

TEST_F(SessionTest, ControlInterfaceAnswersOverTheSession) {
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  MakeSession(server.Port(), u"secret");
  std::optional<CAccountSettings> saved;
  CSessionControl control(*session, {[&] { return saved; }, {}});
  control::IControlTarget& target = control;

  control::Status status = target.GetStatus();
  EXPECT_FALSE(status.loggedIn);
  EXPECT_EQ(status.server, "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_TRUE(status.user.empty());
  EXPECT_FALSE(status.balance);
  EXPECT_TRUE(target.WaitingDocuments().empty());
  EXPECT_EQ(target.Login().code, CSessionControl::kUnsupported);  // nothing saved

  saved = Account(u"wrong");
  const control::Result refused = target.Login();
  EXPECT_EQ(refused.code, CSessionControl::kFailed);
  EXPECT_NE(refused.message.find("refused with code 1285"), std::string::npos) << refused.message;

  saved = Account(u"secret");
  const control::Result login = target.Login();
  EXPECT_EQ(login.code, 0) << login.message;
  EXPECT_EQ(recorder.loggedIn.load(), 1);
  status = target.GetStatus();
  EXPECT_TRUE(status.loggedIn);
  EXPECT_EQ(status.user, "zhangwei");
  EXPECT_TRUE(status.balance);
  EXPECT_EQ(status.jobsWaitingToUpload, 0u);

  ASSERT_TRUE(Print(u"Listed", 1));
  const std::vector<control::Job> waiting = target.WaitingDocuments();
  bool listed = false;
  for (const control::Job& job : waiting) {
    if (job.document != "Listed") continue;
    listed = true;
    EXPECT_EQ(job.pages, 1u);
    EXPECT_FALSE(job.id.empty());
    EXPECT_EQ(job.submitted.size(), 19u) << job.submitted;
  }
  EXPECT_TRUE(listed);

  EXPECT_TRUE(target.Outbox().empty());
  EXPECT_EQ(target.SendOutbox().code, 0);
  EXPECT_EQ(target.DropOutboxJob("17").code, CSessionControl::kNotFound);
  EXPECT_EQ(target.ShowWindow().code, CSessionControl::kUnsupported);

  EXPECT_EQ(target.Logout().code, 0);
  EXPECT_FALSE(target.GetStatus().loggedIn);
  EXPECT_FALSE(session->GetClient().IsReconnecting());
}

TEST(UploadProgressTest, ReportsEachNewPercentAndRepeatsOnlyAfter500Ms) {
  uint32_t now = 1000;
  std::vector<int> reports;
  std::atomic<bool> cancelled{false};
  CUploadProgress progress([&](int percent) { reports.push_back(percent); }, &cancelled, [&] { return now; });
  const struct {
    uint32_t at;
    int percent;
    bool reported;
  } steps[] = {
      {1000, 0, true},    // the first position always is one
      {1100, 0, false},   // same percent soon after
      {1500, 0, false},   // exactly 500 ms later
      {1501, 0, true},    // more than 500 ms since the last report
      {1502, 1, true},    // a new percent at once
      {2002, 1, false},
      {2003, 1, true},
      {2003, 0, true},    // a lower percent is new too
  };
  size_t expected = 0;
  for (const auto& s : steps) {
    now = s.at;
    progress.SetPos(s.percent);
    expected += s.reported;
    EXPECT_EQ(reports.size(), expected) << s.at << " " << s.percent;
    EXPECT_EQ(progress.GetPos(), s.percent);
  }
  EXPECT_EQ(progress.IsCancelled(), 0);
  cancelled.store(true);
  EXPECT_EQ(progress.IsCancelled(), 1);
}

}  // namespace

namespace {

// The rows the window says fit: as many empty rows fit the answer bound,
// one more does not.
TEST(SessionListBoundTest, TheRowsSaidToFitAreThoseThatFitTheAnswerBound) {
  const uint64_t rows = CVexaSession::MaxRowsOf(ListLoad::Kind::kJobs);
  ASSERT_GT(rows, 0u);
  CDataTable<CJobinfo> table;
  for (uint64_t i = 0; i < rows; ++i) table.Add(CJobinfo{});
  auto bodyBytes = [&] {
    CDataBuffer packet;
    EXPECT_TRUE(BeginPacket(packet, 0));
    COstreamOnPacket out(packet);
    const uint64_t start = out.GetWrittenBytes();
    EXPECT_TRUE(WriteMembers(table, out));
    return out.GetWrittenBytes() - start;
  };
  EXPECT_LE(bodyBytes(), CPendingRequestTable::kMaxBodyLength);
  table.Add(CJobinfo{});
  EXPECT_GT(bodyBytes(), CPendingRequestTable::kMaxBodyLength);
}

// A load on the list worker fills its own table, which the owner takes
// over; a load superseded before it ran reports nothing.
TEST_F(SessionTest, ListsLoadOffTheOwnersThreadAndOnlyTheLatestIsReported) {
  CServerProcess server({"--delay", std::to_string(command::kQueryTerminals) + "=300"});
  ASSERT_TRUE(server.Start());
  MakeSession(server.Port(), nullptr);
  ASSERT_TRUE(session->LoginWith(Account(u"secret")));
  std::mutex lock;
  std::vector<std::shared_ptr<ListLoad>> reported;
  auto report = [&](std::shared_ptr<ListLoad> load) {
    std::lock_guard<std::mutex> hold(lock);
    reported.push_back(std::move(load));
  };
  auto make = [](ListLoad::Kind kind, int32_t arg, uint64_t ticket) {
    auto load = std::make_shared<ListLoad>();
    load->kind = kind;
    load->arg = arg;
    load->ticket = ticket;
    return load;
  };
  ASSERT_TRUE(session->LoadListAsync(make(ListLoad::Kind::kTerminals, 0, 1), report));
  ASSERT_TRUE(session->LoadListAsync(make(ListLoad::Kind::kJobs, 1, 2), report));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(lock);
    return !reported.empty();
  }, 10000, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the terminals' answer
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(reported.size(), 1u);
  ListLoad& jobs = *reported[0];
  EXPECT_EQ(jobs.ticket, 2u);
  ASSERT_TRUE(jobs.result) << jobs.result.Describe();
  EXPECT_EQ(jobs.jobs.GetCount(), 1u);
  EXPECT_EQ(session->GetJobs().GetCount(), 0u);  // not the owner's until adopted
  session->AdoptList(jobs);
  EXPECT_EQ(session->GetJobs().GetCount(), 1u);
  EXPECT_EQ(jobs.jobs.GetCount(), 0u);
  EXPECT_EQ(session->GetTerminals().GetCount(), 0u);
}

}  // namespace
