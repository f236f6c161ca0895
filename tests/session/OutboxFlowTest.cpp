// Jobs kept in the outbox, through the real pipe server and pipe client to
// the server simulator started by each test: what the plug-in is answered
// when the job cannot go at once, the closing log line, the job's state in
// the outbox, and the one upload of the very same package once the server
// or a login allows it; that no dialog holds the plug-in's answer; the
// outbox full; and the control interface over the outbox.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "protocol/Commands.h"
#include "session/SessionControl.h"
#include "session/SessionPrompts.h"
#include "session/VexaSession.h"
#include "tests/protocol/ServerProcess.h"
#include "tests/session/SessionSupport.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The simulator's stored files that hold exactly these bytes: a transfer
// that broke off leaves a shorter file, which does not count.
size_t StoredCopies(const CServerProcess& server, const std::string& bytes) {
  size_t copies = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(server.Dir() / "data", ignored)) {
    copies += ReadAll(entry.path()) == bytes;
  }
  return copies;
}

// Prompts a test scripts: each login asked takes the next answer (nothing
// left: cancelled); a held login waits until the test releases it.
class ScriptedPrompts final : public ISessionPrompts {
 public:
  explicit ScriptedPrompts(std::deque<std::optional<CLoginRequest>> logins = {}, bool hold = false)
      : m_logins(std::move(logins)), m_hold(hold) {}

  std::optional<CLoginRequest> AskLogin(const std::string&) override {
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_asked;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_hold; });
    if (m_logins.empty()) return std::nullopt;
    std::optional<CLoginRequest> next = m_logins.front();
    m_logins.pop_front();
    return next;
  }
  void Tell(const SessionNotice& notice) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_told.push_back(notice.kind);
  }
  bool Ask(const SessionNotice&, bool) override { return true; }  // try again
  void Progress(const std::string&, int percent) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lastPercent = percent;
  }

  void Release() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hold = false;
    m_changed.notify_all();
  }
  int Asked() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_asked;
  }
  size_t Told(SessionNotice::Kind kind) {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<size_t>(std::count(m_told.begin(), m_told.end(), kind));
  }
  int LastPercent() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastPercent;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::optional<CLoginRequest>> m_logins;
  bool m_hold;
  int m_asked = 0;
  int m_lastPercent = -1;
  std::vector<SessionNotice::Kind> m_told;
};

CLoginRequest LoginOf(const char16_t* password) { return CVexaUserClient::MakeLoginRequest(4, u"zhangwei", password); }

class OutboxFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = std::make_unique<LogCapture>();
    scratch = MakeScratchFolder();
    packages = scratch + "/packages";
    ASSERT_EQ(mkdir(packages.c_str(), 0700), 0);
    outbox = scratch + "/state/VexaPrint/outbox";
    pipe = UniquePipeName();
  }
  void TearDown() override {
    StopSession();
    RemoveFolder(scratch);
  }

  void MakeSession(uint16_t port, std::unique_ptr<ISessionPrompts> with, OutboxOptions options = {}) {
    prompts = std::move(with);
    options.folder = outbox;
    options.retryFirstMs = 100;
    options.retryMaxMs = 400;
    CVexaSession::Options sessionOptions;
    sessionOptions.pipeName = Utf8ToUtf16(pipe);
    sessionOptions.packageFolder = packages;
    sessionOptions.updateFolder = scratch;
    sessionOptions.outbox = options;
    session = std::make_unique<CVexaSession>(sessionOptions, *prompts);
    session->SetObserver(&recorder);
    session->SetServer({u"127.0.0.1", port, 1000});
    session->GetClient().SetRetryDelays(50, 200);
    ASSERT_TRUE(session->Start());
  }
  void StopSession() {
    // A login held open is let go first, as the window's prompts are.
    if (auto* scripted = dynamic_cast<ScriptedPrompts*>(prompts.get())) scripted->Release();
    if (session) session->Stop();
    session.reset();
    prompts.reset();
  }
  ScriptedPrompts& Prompts() { return static_cast<ScriptedPrompts&>(*prompts); }

  bool Print(const std::u16string& name, int pages = 2) { return PrintDocument(pipe, name, pages); }

  // The closing lines of the job so far.
  std::vector<std::string> Closing(const std::string& id, const std::string& document) const {
    return log->Containing("print job " + id + " '" + document + "'");
  }

  std::unique_ptr<LogCapture> log;
  std::string scratch, packages, outbox, pipe;
  Recorder recorder;
  std::unique_ptr<ISessionPrompts> prompts;
  std::unique_ptr<CVexaSession> session;
};

// Each way a job cannot be uploaded at once: answered kept (256), one
// closing line that says why, the job in the outbox in the state that
// fits, and after the server comes back or someone logs in, exactly one
// upload of the package that was kept, byte for byte, with its own later
// line. A refusal by the server is not tried again until asked.
TEST_F(OutboxFlowTest, AJobThatCannotGoNowIsKeptAndSentOnceLater) {
  enum class Then {
    kServerStarts,     // the server was down; it starts on the same port
    kServerReplaced,   // the misbehaving server goes, a sound one takes its port
    kSameServer,       // the link comes back to the same server
    kLogin,            // the user logs in
    kNewSession,       // a new start of the daemon with the same outbox
  };
  const struct Case {
    const char* name;
    std::vector<std::string> serverArgs;
    bool loggedIn;                                   // at the time of printing
    std::deque<std::optional<CLoginRequest>> logins;  // the print-time login's answers
    const char* closing;                              // part of the closing line
    OutboxEntry::State state;                         // in the outbox once answered
    Then then;
    bool askFirst;  // the job waits for the user's send
    size_t requests;  // upload requests the server saw in all
  } cases[] = {
      {"server unreachable", {}, false, {}, "kept in the outbox, not uploaded yet: nobody is logged in",
       OutboxEntry::State::kWaiting, Then::kServerStarts, false, 1},
      {"link dropped mid-upload", {"--close-after-chunks", "1"}, true, {},
       "kept in the outbox, not uploaded yet: the upload failed", OutboxEntry::State::kRetrying,
       Then::kServerReplaced, false, 1},
      {"upload request never answered", {"--silent", std::to_string(command::kUploadJob)}, true, {},
       "kept in the outbox, not uploaded yet: the upload failed: timed out", OutboxEntry::State::kRetrying,
       Then::kServerReplaced, false, 1},
      {"stored, but the answer lost", {"--drop-after-upload", "1"}, true, {},
       "kept in the outbox, not uploaded yet: the upload failed", OutboxEntry::State::kRetrying, Then::kSameServer,
       false, 1},
      {"upload refused with a status", {"--refuse-upload"}, true, {},
       "refused, not uploaded: the server refused the upload: refused with code 1", OutboxEntry::State::kRefused,
       Then::kServerReplaced, true, 1},
      {"print-time login cancelled", {}, false, {std::nullopt},
       "kept in the outbox, not uploaded yet: nobody is logged in", OutboxEntry::State::kWaiting, Then::kLogin, false,
       1},
      {"login refused then cancelled", {}, false, {LoginOf(u"wrong"), std::nullopt},
       "kept in the outbox, not uploaded yet: nobody is logged in", OutboxEntry::State::kWaiting, Then::kLogin, false,
       1},
      {"daemon stopping mid-upload", {"--delay", std::to_string(command::kFileWrite) + "=150"}, true, {},
       "kept in the outbox, not uploaded yet: the daemon is stopping", OutboxEntry::State::kRetrying,
       Then::kNewSession, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = ClosedPort();
    auto server = std::make_unique<CServerProcess>(c.serverArgs, std::string(), port);
    if (c.then != Then::kServerStarts) {
      ASSERT_TRUE(server->Start());
    }
    MakeSession(port, std::make_unique<ScriptedPrompts>(c.logins));
    if (c.loggedIn) {
      ASSERT_TRUE(session->LoginWith(Account(u"secret")));
    } else if (c.then == Then::kServerStarts) {
      ASSERT_TRUE(session->StartAutoLogin(Account(u"secret")));
    }

    const std::u16string name = Utf8ToUtf16(std::string(c.name));
    bool answered = false;
    if (c.then == Then::kNewSession) {
      // Stopped while the chunks go slowly: the answer is still "kept".
      std::thread printer([&] { answered = Print(name); });
      ASSERT_TRUE(WaitUntil([&] { return server->Count("4098 ") >= 2; }, 20000));
      session->Stop();
      printer.join();
    } else {
      answered = Print(name);
    }
    EXPECT_TRUE(answered);  // 256: the spooler's job completes, the job is kept

    std::vector<OutboxEntry> kept = session->GetOutbox();
    ASSERT_EQ(kept.size(), 1u);
    const OutboxEntry entry = kept[0];
    EXPECT_EQ(entry.document, c.name);
    EXPECT_EQ(entry.pages, 2u);
    if (c.state == OutboxEntry::State::kWaiting) {
      EXPECT_EQ(entry.state, c.state);
    } else {
      // A failed attempt may be going again already.
      EXPECT_TRUE(entry.state == c.state || (c.state == OutboxEntry::State::kRetrying &&
                                             entry.state == OutboxEntry::State::kSending))
          << OutboxStateName(entry.state);
    }
    const std::string bytes = ReadAll(entry.packagePath);
    ASSERT_FALSE(bytes.empty());
    std::vector<std::string> lines = Closing(entry.id, c.name);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.closing), std::string::npos) << lines[0];
    if (!c.loggedIn) {
      // Asked only after the answer, and as many times as the script says.
      EXPECT_TRUE(WaitUntil([&] { return Prompts().Asked() == static_cast<int>(c.logins.size()); }));
    }

    switch (c.then) {
      case Then::kServerStarts: ASSERT_TRUE(server->Start()); break;
      case Then::kServerReplaced:
        server = std::make_unique<CServerProcess>(std::vector<std::string>{}, std::string(), port);
        ASSERT_TRUE(server->Start());
        break;
      case Then::kSameServer: break;
      case Then::kLogin: ASSERT_TRUE(session->LoginWith(Account(u"secret"))); break;
      case Then::kNewSession:
        StopSession();
        MakeSession(port, std::make_unique<ScriptedPrompts>());
        ASSERT_TRUE(session->LoginWith(Account(u"secret")));
        break;
    }
    if (c.askFirst) {
      // Logged in again on the sound server: the refused job waits for the user.
      ASSERT_TRUE(WaitUntil([&] { return session->IsLoggedIn(); }, 20000));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(server->Count("1025 "), 0u);
      EXPECT_EQ(session->GetOutbox().at(0).state, OutboxEntry::State::kRefused);
      const OutboxResult sent = session->SendOutbox(entry.id);
      EXPECT_TRUE(sent) << sent.reason;
    }
    // Gone from the outbox, then its later line.
    ASSERT_TRUE(WaitUntil([&] { return session->GetOutbox().empty() && Closing(entry.id, c.name).size() >= 2; },
                          20000));
    EXPECT_EQ(StoredCopies(*server, bytes), 1u);
    EXPECT_EQ(server->Count("1025 "), c.requests);
    lines = Closing(entry.id, c.name);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("uploaded from the outbox as server job"), std::string::npos) << lines[1];
    const std::vector<JobOutcome> outcomes = recorder.Outcomes();
    ASSERT_FALSE(outcomes.empty());
    EXPECT_TRUE(outcomes.back().Uploaded());
    EXPECT_TRUE(outcomes.back().fromOutbox);
    EXPECT_EQ(Prompts().LastPercent(), 100);
    EXPECT_GT(recorder.outboxChanged.load(), 0);
    StopSession();
    recorder.outcomes.clear();
    RemoveFolder(scratch + "/state");
  }
}

// Logged in, EndDoc waits for the upload at most its bound: within it the
// job is answered uploaded with one line; past it, answered kept, and the
// upload goes on to its end with a later line.
TEST_F(OutboxFlowTest, EndDocWaitsForTheUploadOnlyUpToItsBound) {
  const struct {
    const char* name;
    uint32_t waitMs;
    std::vector<std::string> lines;  // parts of the job's lines, in order
  } cases[] = {
      {"uploaded in time", 30000, {"': uploaded as server job"}},
      {"slower than the wait", 200,
       {"kept in the outbox, not uploaded yet: the upload has not ended within 1 s; it goes on in the background",
        "uploaded from the outbox as server job"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CServerProcess server({"--delay", std::to_string(command::kFileWrite) + "=100"});
    ASSERT_TRUE(server.Start());
    OutboxOptions options;
    options.endDocWaitMs = c.waitMs;
    MakeSession(server.Port(), std::make_unique<ScriptedPrompts>(), options);
    ASSERT_TRUE(session->LoginWith(Account(u"secret")));
    EXPECT_TRUE(Print(Utf8ToUtf16(std::string(c.name))));
    ASSERT_TRUE(WaitUntil([&] { return session->GetOutbox().empty() && log->Containing(c.name).size() >= c.lines.size(); },
                          20000));
    const std::vector<std::string> lines = log->Containing(std::string("'") + c.name + "'");
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
    EXPECT_EQ(server.Count("1025 "), 1u);
    EXPECT_EQ(Prompts().LastPercent(), 100);
    StopSession();
    RemoveFolder(scratch + "/state");
  }
}

// No dialog holds the plug-in: a job that ends while nobody is logged in
// is answered while the login is still open, with the server down and up.
TEST_F(OutboxFlowTest, TheAnswerArrivesWhileTheLoginIsStillAsked) {
  for (bool serverUp : {false, true}) {
    SCOPED_TRACE(serverUp ? "server up" : "server unreachable");
    CServerProcess server;
    if (serverUp) {
      ASSERT_TRUE(server.Start());
    }
    MakeSession(serverUp ? server.Port() : ClosedPort(),
                std::make_unique<ScriptedPrompts>(std::deque<std::optional<CLoginRequest>>{LoginOf(u"secret")},
                                                  /*hold=*/true));
    EXPECT_TRUE(Print(u"Not held"));
    EXPECT_EQ(session->GetOutbox().size(), 1u);
    if (serverUp) {
      // The login comes after the answer, and the job goes once it is given.
      ASSERT_TRUE(WaitUntil([&] { return Prompts().Asked() == 1; }));
      Prompts().Release();
      ASSERT_TRUE(WaitUntil([&] { return session->GetOutbox().empty(); }, 20000));
      EXPECT_EQ(server.Count("1025 "), 1u);
    } else {
      ASSERT_TRUE(WaitUntil([&] { return Prompts().Told(SessionNotice::Kind::kUnreachable) == 1; }));
      EXPECT_EQ(Prompts().Asked(), 0);
    }
    StopSession();
    RemoveFolder(scratch + "/state");
  }
}

// The outbox full: the new job is refused (257) with the bound's name, the
// user is told, its package deleted, and what was kept stays.
TEST_F(OutboxFlowTest, AFullOutboxRefusesTheNewJobAndKeepsTheOld) {
  OutboxOptions options;
  options.limits.maxJobs = 1;
  MakeSession(ClosedPort(), std::make_unique<ScriptedPrompts>(), options);
  EXPECT_TRUE(Print(u"First"));
  EXPECT_FALSE(Print(u"Second"));
  const std::vector<OutboxEntry> kept = session->GetOutbox();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].document, "First");
  EXPECT_EQ(Prompts().Told(SessionNotice::Kind::kOutboxFull), 1u);
  EXPECT_EQ(log->Containing("'Second': refused, not uploaded: the outbox is full").size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(packages));
}

// The outbox through the control interface: listed with its state, the
// count of jobs waiting, a send that needs a login, a drop of a kept job.
TEST_F(OutboxFlowTest, ControlInterfaceListsSendsAndDropsKeptJobs) {
  CServerProcess server;
  ASSERT_TRUE(server.Start());
  MakeSession(server.Port(), std::make_unique<ScriptedPrompts>());
  CSessionControl control(*session, {[] { return std::optional<CAccountSettings>(Account(u"secret")); }, {}});
  control::IControlTarget& target = control;
  ASSERT_TRUE(Print(u"Kept one"));
  ASSERT_TRUE(Print(u"Kept two"));
  ASSERT_TRUE(WaitUntil([&] { return Prompts().Asked() >= 1; }));

  std::vector<control::Job> jobs = target.Outbox();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].document, "Kept one");
  EXPECT_EQ(jobs[0].pages, 2u);
  EXPECT_EQ(jobs[0].state, "waiting");
  EXPECT_EQ(jobs[0].submitted.size(), 19u) << jobs[0].submitted;
  EXPECT_EQ(target.GetStatus().jobsWaitingToUpload, 2u);
  EXPECT_EQ(target.SendOutbox().code, CSessionControl::kFailed);  // nobody logged in
  EXPECT_EQ(target.DropOutboxJob("job-00000099").code, CSessionControl::kNotFound);

  const control::Result dropped = target.DropOutboxJob(jobs[0].id);
  EXPECT_EQ(dropped.code, 0) << dropped.message;
  EXPECT_EQ(log->Containing("'Kept one': discarded, not uploaded: deleted with the vexa command").size(), 1u);
  ASSERT_EQ(target.Login().code, 0);
  ASSERT_TRUE(WaitUntil([&] { return session->GetOutbox().empty(); }, 20000));
  EXPECT_EQ(server.Count("1025 "), 1u);
  EXPECT_EQ(target.GetStatus().jobsWaitingToUpload, 0u);
  EXPECT_EQ(target.SendOutbox().code, 0);
}

}  // namespace
