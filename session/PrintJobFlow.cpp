#include "session/PrintJobFlow.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "intake/JobPackageReader.h"
#include "intake/PrintJob.h"
#include "intake/VexaPrintDaemon.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"
#include "protocol/VexaUserClient.h"
#include "session/SessionPrompts.h"
#include "session/UploadProgress.h"

namespace {

// Document type of a print job in the upload request, and of the lists a
// job that reached the server shows in: waiting, and printed already.
constexpr int32_t kPrintDocument = 1;
constexpr int32_t kWaitingDocuments = 1;
constexpr int32_t kPrintedDocuments = 2;
// How far the server's submit time may lie from ours when a begun upload
// is looked up: the clocks of two machines.
constexpr int64_t kClockSlackSeconds = 600;

std::string DocumentOf(const CPrintJob& job) { return Utf16ToUtf8(job.GetTicket().DocName); }

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Milliseconds of a clock that never goes back, for pauses and deadlines.
uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The server's submit time, read as local time like the one it was set from.
int64_t SecondsOf(const TimestampStruct& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

std::string Seconds(uint32_t ms) { return std::to_string((ms + 999) / 1000) + " s"; }

// An upload that may not outlast its deadline, besides the flow's stop.
class CDeadlineProgress final : public CProgressBase {
 public:
  CDeadlineProgress(CUploadProgress& inner, uint64_t deadline) : m_inner(inner), m_deadline(deadline) {}
  int SetPos(int percent) override {
    CProgressBase::SetPos(percent);
    return m_inner.SetPos(percent);
  }
  int IsCancelled() override { return m_inner.IsCancelled() || SteadyMs() >= m_deadline ? 1 : 0; }

 private:
  CUploadProgress& m_inner;
  uint64_t m_deadline;
};

}  // namespace

struct CPrintJobFlow::Pending {
  bool done = false;
  AttemptResult result;
};

CPrintJobFlow::CPrintJobFlow(Hooks hooks) : m_hooks(std::move(hooks)), m_worker(std::make_unique<CTaskQueue>()) {}

CPrintJobFlow::~CPrintJobFlow() {
  Shutdown();
  // Joined only here: a login on it may wait for the thread that shuts
  // down (the interface thread), which the prompts release first.
  m_worker->Stop();
}

void CPrintJobFlow::Bind(CVexaPrintDaemon& server) {
  server.m_startDoc = MakeDelegate(this, &CPrintJobFlow::OnStartDoc);
  server.m_startPage = MakeDelegate(this, &CPrintJobFlow::OnStartPage);
  server.m_endDoc = MakeDelegate(this, &CPrintJobFlow::OnEndDoc);
  server.m_getUsername = MakeDelegate(&m_hooks.client, &CVexaUserClient::GetUsername);
}

void CPrintJobFlow::Start() {
  if (m_sender.joinable() || m_stopping.load()) return;
  if (Outbox()) {
    m_sender = std::thread([this] { SenderLoop(); });
    Kick();
  }
}

void CPrintJobFlow::Shutdown() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping.store(true);
  }
  m_changed.notify_all();
  if (m_sender.joinable() && m_sender.get_id() != std::this_thread::get_id()) m_sender.join();
}

uint32_t CPrintJobFlow::WaitMs() const { return std::min(m_hooks.options.endDocWaitMs, kMaxEndDocWaitMs); }

std::string CPrintJobFlow::JobId(const CPrintJob& job) {
  return Utf16ToUtf8(CVexaUserClient::LastPathComponent(job.GetPackagePath()));
}

int CPrintJobFlow::OnStartDoc(CPrintJob& job) {
  SessionNotice notice;
  notice.kind = SessionNotice::Kind::kDocumentStarted;
  notice.document = DocumentOf(job);
  m_hooks.prompts.Tell(notice);
  return 1;
}

int CPrintJobFlow::OnStartPage(CPrintJob& job) {
  SessionNotice notice;
  notice.kind = SessionNotice::Kind::kPrintingPage;
  notice.document = DocumentOf(job);
  notice.number = static_cast<int>(job.GetTicket().FixedPages.GetCount()) + 1;
  m_hooks.prompts.Tell(notice);
  return 1;
}

void CPrintJobFlow::Checkpoint(const char* step) {
  if (m_hooks.options.checkpoint) m_hooks.options.checkpoint(step);
}

void CPrintJobFlow::Changed() {
  if (m_hooks.outboxChanged) m_hooks.outboxChanged();
}

// The one place a job's outcome is told: the log line, the notice (none
// when the user saw it already or chose it), the ended hook.
void CPrintJobFlow::Finish(const JobOutcome& outcome, std::optional<SessionNotice::Kind> notice) {
  platform::WriteSystemLog(outcome.Uploaded() ? platform::LogLevel::kInfo : platform::LogLevel::kWarning,
                           outcome.LogLine());
  if (notice && !m_stopping.load()) {
    SessionNotice told;
    told.kind = *notice;
    told.document = outcome.document;
    told.result = outcome.result;
    told.reason = outcome.reason;
    m_hooks.prompts.Tell(told);
  }
  if (m_hooks.ended) m_hooks.ended(outcome);
}

// Until the client is logged in: connect when needed (unreachable: say so
// once and give up), ask for the account, and show each refusal.
CPrintJobFlow::LoginResult CPrintJobFlow::LogIn(CVexaUserClient& client, const std::string& document) {
  if (client.IsLoggedIn()) return LoginResult::kLoggedIn;
  while (!m_stopping.load()) {
    if (!client.IsConnected()) {
      const ServerAddress address = m_hooks.server ? m_hooks.server() : ServerAddress{};
      if (address.timeoutMs > 0) client.SetTimeout(address.timeoutMs);
      if (!client.Connect(address.host, address.port)) {
        platform::WriteSystemLog(platform::LogLevel::kWarning,
                                 "the print-time login found the server unreachable");
        SessionNotice notice;
        notice.kind = SessionNotice::Kind::kUnreachable;
        notice.document = document;
        m_hooks.prompts.Tell(notice);
        return LoginResult::kUnreachable;
      }
    }
    if (m_stopping.load()) break;
    const std::optional<CLoginRequest> request = m_hooks.prompts.AskLogin(document);
    if (!request) return m_stopping.load() ? LoginResult::kStopped : LoginResult::kCancelled;
    CUserinfo user;
    const CommandResult result = client.Login(*request, user);
    if (result) return LoginResult::kLoggedIn;
    platform::WriteSystemLog(platform::LogLevel::kWarning, "the print-time login failed: " + result.Describe());
    SessionNotice notice;
    notice.kind = SessionNotice::Kind::kLoginRefused;
    notice.result = result;
    // Nobody to answer: a refused saved account stays refused.
    if (!m_hooks.prompts.Ask(notice, false)) return LoginResult::kCancelled;
  }
  return LoginResult::kStopped;
}

EndDocAnswer CPrintJobFlow::OnEndDoc(CPrintJob& job) {
  JobOutcome outcome;
  outcome.id = JobId(job);
  outcome.document = DocumentOf(job);
  outcome.pages = static_cast<uint32_t>(job.GetTicket().FixedPages.GetCount());
  if (job.HasFailed()) {
    // Its pages or ticket are incomplete: uploading it would print something
    // other than what the user printed.
    outcome.code = JobOutcome::Code::kRefused;
    outcome.reason = job.GetFailure();
    Finish(outcome, SessionNotice::Kind::kJobFailed);
    job.DeletePackageFile();
    return EndDocAnswer::Refused(outcome.reason);
  }
  return Outbox() ? EndWithOutbox(job, outcome) : EndWithoutOutbox(job, outcome);
}

EndDocAnswer CPrintJobFlow::EndWithOutbox(CPrintJob& job, JobOutcome& outcome) {
  const std::string package = Utf16ToUtf8(job.GetPackagePath());
  const OutboxKeep kept = Outbox()->Keep(package, {outcome.document, outcome.pages, 0});
  if (!kept) {
    outcome.code = JobOutcome::Code::kRefused;
    outcome.reason = kept.why;
    Finish(outcome, kept.bound ? SessionNotice::Kind::kOutboxFull : SessionNotice::Kind::kJobFailed);
    job.DeletePackageFile();
    return EndDocAnswer::Refused(outcome.reason);
  }
  outcome.id = kept.id;
  Changed();
  if (m_stopping.load()) {
    outcome.code = JobOutcome::Code::kKept;
    outcome.inOutbox = true;
    outcome.reason = "the daemon is stopping; it is sent after the next start";
    Finish(outcome, SessionNotice::Kind::kJobKept);
    return EndDocAnswer::Kept(outcome.reason);
  }
  if (!m_hooks.client.IsLoggedIn()) {
    outcome.code = JobOutcome::Code::kKept;
    outcome.inOutbox = true;
    outcome.reason = "nobody is logged in; it is sent after the next login";
    Finish(outcome, SessionNotice::Kind::kJobKept);
    // The login is asked only now, off the pipe worker: the plug-in has its
    // answer already and the queue goes on.
    AskLoginForOutbox(outcome.document);
    return EndDocAnswer::Kept(outcome.reason);
  }
  auto pending = std::make_shared<Pending>();
  bool paused = false;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Jobs go in arrival order: behind one that waits out its pause this
    // one cannot go now either.
    paused = !m_retryAt.empty();
    if (!paused) m_pending[kept.id] = pending;
    m_kicked = true;
  }
  if (paused) {
    m_changed.notify_all();
    outcome.code = JobOutcome::Code::kKept;
    outcome.inOutbox = true;
    outcome.reason = "an earlier job waits to be sent again; this one follows it";
    Finish(outcome, SessionNotice::Kind::kJobKept);
    return EndDocAnswer::Kept(outcome.reason);
  }
  m_changed.notify_all();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs());
  std::optional<AttemptResult> result;
  {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_until(hold, deadline, [&] { return pending->done || m_stopping.load(); });
    m_pending.erase(kept.id);
    if (pending->done) result = pending->result;
  }
  if (!result) {
    outcome.code = JobOutcome::Code::kKept;
    outcome.inOutbox = true;
    outcome.reason = m_stopping.load() ? "the daemon is stopping; it is sent after the next start"
                                       : "the upload has not ended within " + Seconds(WaitMs()) +
                                             "; it goes on in the background";
    Finish(outcome, SessionNotice::Kind::kJobKept);
    return EndDocAnswer::Kept(outcome.reason);
  }
  outcome.result = result->result;
  switch (result->attempt) {
    case Attempt::kUploaded:
      outcome.code = JobOutcome::Code::kUploaded;
      outcome.serverJobId = result->serverJobId;
      Finish(outcome, SessionNotice::Kind::kJobUploaded);
      return EndDocAnswer::Uploaded();
    case Attempt::kRefused:
    case Attempt::kDamaged:
      // Refused by the server, yet not lost: it stays for the user to send
      // again or delete.
      outcome.code = JobOutcome::Code::kRefused;
      outcome.reason = result->reason + "; it stays in the outbox until it is sent again or deleted";
      outcome.inOutbox = true;
      Finish(outcome, SessionNotice::Kind::kJobRefusedByServer);
      return EndDocAnswer::Kept(outcome.reason);
    case Attempt::kFailed:
    case Attempt::kStopped: break;
  }
  outcome.code = JobOutcome::Code::kKept;
  outcome.inOutbox = true;
  outcome.reason = result->reason + "; it is tried again";
  Finish(outcome, SessionNotice::Kind::kJobKept);
  return EndDocAnswer::Kept(outcome.reason);
}

void CPrintJobFlow::AskLoginForOutbox(const std::string& document) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_loginAsked) return;
    m_loginAsked = true;
  }
  const bool posted = m_worker->Post([this, document] {
    // Logged in meanwhile (the automatic login): nobody needs asking.
    if (m_hooks.client.IsLoggedIn()) {
      {
        std::lock_guard<std::mutex> hold(m_lock);
        m_loginAsked = false;
      }
      Kick();
      return;
    }
    CVexaUserClient own;
    const LoginResult login = LogIn(own, document);
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_loginAsked = false;
    }
    if (login == LoginResult::kCancelled) {
      platform::WriteSystemLog(platform::LogLevel::kInfo,
                               "the print-time login was cancelled; the kept jobs stay in the outbox");
    }
    if (login == LoginResult::kLoggedIn) Drain(own);
    own.Disconnect();
  });
  if (!posted) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_loginAsked = false;
  }
}

EndDocAnswer CPrintJobFlow::EndWithoutOutbox(CPrintJob& job, JobOutcome& outcome) {
  const uint64_t deadline = SteadyMs() + WaitMs();
  // The login runs on the worker: the pipe worker only waits, and not
  // longer than the bound.
  struct LoginWait {
    bool done = false;
    bool abandoned = false;
    LoginResult result = LoginResult::kStopped;
    std::unique_ptr<CVexaUserClient> client;
  };
  std::unique_ptr<CVexaUserClient> own;
  CVexaUserClient* client = &m_hooks.client;
  if (!client->IsLoggedIn()) {
    auto wait = std::make_shared<LoginWait>();
    const std::string document = outcome.document;
    const bool posted = m_worker->Post([this, wait, document] {
      auto login = std::make_unique<CVexaUserClient>();
      const LoginResult result = LogIn(*login, document);
      std::lock_guard<std::mutex> hold(m_lock);
      if (wait->abandoned) {
        login->Disconnect();
        return;
      }
      wait->done = true;
      wait->result = result;
      wait->client = std::move(login);
      m_changed.notify_all();
    });
    {
      std::unique_lock<std::mutex> hold(m_lock);
      if (posted) {
        m_changed.wait_for(hold, std::chrono::milliseconds(WaitMs()), [&] { return wait->done || m_stopping.load(); });
      }
      if (!wait->done) wait->abandoned = true;
    }
    LoginResult login = wait->done ? wait->result : LoginResult::kStopped;
    own = std::move(wait->client);
    if (!wait->done && !m_stopping.load()) {
      outcome.code = JobOutcome::Code::kCancelled;
      outcome.reason = "nobody logged in within " + Seconds(WaitMs());
    } else if (login == LoginResult::kUnreachable) {
      outcome.code = JobOutcome::Code::kRefused;
      outcome.reason = "the server cannot be reached";
    } else if (login == LoginResult::kCancelled) {
      outcome.code = JobOutcome::Code::kCancelled;
      outcome.reason = "nobody logged in";
    } else if (login == LoginResult::kStopped) {
      outcome.code = JobOutcome::Code::kRefused;
      outcome.reason = "the daemon stopped before the upload";
    }
    if (login != LoginResult::kLoggedIn || !own) {
      if (own) own->Disconnect();
      // Told already (the unreachable notice), or the user's own choice.
      Finish(outcome, std::nullopt);
      job.DeletePackageFile();
      return EndDocAnswer::Refused(outcome.reason);
    }
    client = own.get();
  }
  const CJobTicket& ticket = job.GetTicket();
  const std::string document = outcome.document;
  ISessionPrompts& prompts = m_hooks.prompts;
  CUploadProgress progress([&prompts, document](int percent) { prompts.Progress(document, percent); }, &m_stopping);
  CDeadlineProgress bounded(progress, deadline);
  CJobinfo answer;
  outcome.result =
      client->UploadJob(0, 0, ticket, job.GetPackagePath(), kPrintDocument, ticket.Copies, answer, bounded);
  if (own) own->Disconnect();
  if (outcome.result) {
    progress.SetPos(100);
    outcome.code = JobOutcome::Code::kUploaded;
    outcome.serverJobId = answer.JobID;
    Finish(outcome, SessionNotice::Kind::kJobUploaded);
    job.DeletePackageFile();
    return EndDocAnswer::Uploaded();
  }
  outcome.code = JobOutcome::Code::kRefused;
  outcome.reason = outcome.result.GetCause() == CommandResult::Cause::kCancelled && !m_stopping.load()
                       ? "the upload did not end within " + Seconds(WaitMs())
                       : "the upload failed: " + outcome.result.Describe();
  Finish(outcome, SessionNotice::Kind::kJobNotUploaded);
  job.DeletePackageFile();
  return EndDocAnswer::Refused(outcome.reason);
}

void CPrintJobFlow::Kick() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_kicked = true;
  }
  m_changed.notify_all();
}

bool CPrintJobFlow::IsDue(const OutboxEntry& entry, uint64_t now) const {
  auto it = m_retryAt.find(entry.id);
  return it == m_retryAt.end() || it->second <= now;
}

void CPrintJobFlow::SenderLoop() {
  std::unique_lock<std::mutex> hold(m_lock);
  while (!m_stopping.load()) {
    // Asleep until kicked or the earliest pause ends.
    uint64_t wake = 0;
    for (const auto& [id, at] : m_retryAt) wake = wake == 0 ? at : std::min(wake, at);
    const auto ready = [this] { return m_kicked || m_stopping.load(); };
    if (wake == 0) {
      m_changed.wait(hold, ready);
    } else {
      const uint64_t now = SteadyMs();
      if (wake > now) m_changed.wait_for(hold, std::chrono::milliseconds(wake - now), ready);
    }
    if (m_stopping.load()) break;
    m_kicked = false;
    hold.unlock();
    if (m_hooks.client.IsLoggedIn()) Drain(m_hooks.client);
    hold.lock();
    // Paused jobs of a client that is gone wait for the next login's kick.
    if (!m_hooks.client.IsLoggedIn()) {
      const uint64_t now = SteadyMs();
      for (auto it = m_retryAt.begin(); it != m_retryAt.end();) it = it->second <= now ? m_retryAt.erase(it) : ++it;
    }
  }
}

bool CPrintJobFlow::Drain(CVexaUserClient& client) {
  std::lock_guard<std::mutex> sending(m_sendLock);
  CJobOutbox* outbox = Outbox();
  while (outbox && !m_stopping.load()) {
    // The first job to send in arrival order; a paused one holds the rest
    // back, so that the order stays.
    std::optional<OutboxEntry> next;
    for (const OutboxEntry& entry : outbox->List()) {
      if (entry.state == OutboxEntry::State::kRefused || entry.state == OutboxEntry::State::kDamaged) continue;
      next = entry;
      break;
    }
    if (!next) return true;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (!IsDue(*next, SteadyMs()) || m_deleting.count(next->id)) return true;
      m_sending = next->id;
    }
    std::optional<OutboxRecord> record = outbox->Find(next->id);
    if (!record) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_sending.clear();
      continue;
    }
    const AttemptResult result = SendOne(client, *record);
    Settle(*record, result);
    if (result.attempt == Attempt::kFailed || result.attempt == Attempt::kStopped) return false;
  }
  return true;
}

CPrintJobFlow::AttemptResult CPrintJobFlow::SendOne(CVexaUserClient& client, const OutboxRecord& record) {
  AttemptResult out;
  const OutboxEntry& entry = record.entry;
  if (!client.IsLoggedIn()) {
    out.result = CommandResult::Local(CommandResult::Cause::kNotConnected);
    out.reason = "nobody is logged in";
    return out;
  }
  if (record.uploadBegun) {
    // An upload of it was begun and its end not seen: the server may hold
    // it already. Sent again only when it does not.
    std::shared_ptr<const CUserinfo> user = client.GetUser();
    for (int32_t docType : {kWaitingDocuments, kPrintedDocuments}) {
      CJobQuery query;
      query.UserID = user ? user->UserID : 0;
      query.Doctype = docType;
      CDataTable<CJobinfo> table;
      const CommandResult listed = client.QueryJobs(query, table, GetNullProgress());
      if (!listed) {
        out.attempt = m_stopping.load() ? Attempt::kStopped : Attempt::kFailed;
        out.result = listed;
        out.reason = "the server's document list could not be read to look for it: " + listed.Describe();
        return out;
      }
      const std::u16string document = Utf8ToUtf16(entry.document);
      for (size_t i = 0; i < table.GetCount(); ++i) {
        CDataRowRef<CJobinfo> row = table.GetAt(i);
        if (!row || row->Docname != document || row->TotalPages != static_cast<int32_t>(entry.pages)) continue;
        // The size shows the transfer ended: a record the server made for
        // a transfer that broke off holds no package.
        if (row->FileSize != static_cast<int64_t>(entry.bytes)) continue;
        const int64_t submitted = SecondsOf(row->SubmitTime);
        if (submitted < record.firstBegunAt - kClockSlackSeconds || submitted > record.lastBegunAt + kClockSlackSeconds) {
          continue;
        }
        bool claimed = false;
        {
          std::lock_guard<std::mutex> hold(m_lock);
          claimed = !m_claimed.insert(row->JobID).second;
        }
        if (claimed) continue;
        out.attempt = Attempt::kUploaded;
        out.serverJobId = row->JobID;
        out.result = listed;
        out.reason = "the server already held it";
        // Its upload, begun earlier, is complete after all.
        m_hooks.prompts.Progress(entry.document, 100);
        return out;
      }
    }
  }
  CJobPackageReader reader;
  CJobTicket ticket;
  std::string why;
  if (!reader.Open(entry.packagePath, why) || !reader.ReadTicket(ticket, why)) {
    out.attempt = Attempt::kDamaged;
    out.reason = "its package cannot be read: " + why;
    return out;
  }
  reader.Close();
  // Marked begun before anything is sent: a crash from here on is looked
  // up at the next start instead of sent twice.
  const int64_t now = Now();
  if (!Outbox()->Update(entry.id, [now](OutboxRecord& r) {
        r.uploadBegun = true;
        if (r.firstBegunAt == 0) r.firstBegunAt = now;
        r.lastBegunAt = now;
        ++r.entry.attempts;
        r.entry.state = OutboxEntry::State::kSending;
      }, &why)) {
    out.reason = "its state could not be recorded: " + why;
    return out;
  }
  Checkpoint("upload begun");
  Changed();
  const std::string document = entry.document;
  ISessionPrompts& prompts = m_hooks.prompts;
  bool midway = false;
  CUploadProgress progress(
      [this, &prompts, &midway, document](int percent) {
        prompts.Progress(document, percent);
        if (percent > 0 && percent < 100 && !midway) {
          midway = true;
          Checkpoint("uploading");
        }
      },
      &m_stopping);
  CJobinfo answer;
  out.result = client.UploadJob(0, 0, ticket, Utf8ToUtf16(entry.packagePath), kPrintDocument, ticket.Copies, answer,
                                progress);
  if (out.result) {
    progress.SetPos(100);
    out.attempt = Attempt::kUploaded;
    out.serverJobId = answer.JobID;
    Checkpoint("uploaded");
    std::lock_guard<std::mutex> hold(m_lock);
    m_claimed.insert(answer.JobID);
    return out;
  }
  if (m_stopping.load()) {
    out.attempt = Attempt::kStopped;
    out.reason = "the daemon stopped during the upload";
  } else if (out.result.IsLinkFailure() || !client.IsConnected()) {
    out.attempt = Attempt::kFailed;
    out.reason = "the upload failed: " + out.result.Describe();
  } else {
    out.attempt = Attempt::kRefused;
    out.reason = "the server refused the upload: " + out.result.Describe();
  }
  return out;
}

// Records what an attempt came to, and tells it: to the EndDoc that waits
// for it, or as the kept job's later outcome.
void CPrintJobFlow::Settle(const OutboxRecord& record, const AttemptResult& result) {
  CJobOutbox* outbox = Outbox();
  const std::string& id = record.entry.id;
  std::string why;
  bool closing = false;
  switch (result.attempt) {
    case Attempt::kUploaded:
      if (!outbox->Remove(id, &why)) platform::WriteSystemLog(platform::LogLevel::kError, "outbox: " + why);
      Checkpoint("removed");
      closing = true;
      break;
    case Attempt::kRefused:
      // The server's answer is known: nothing of it is half there. A
      // record that cannot be written is logged by the outbox.
      outbox->Update(id, [&](OutboxRecord& r) {
        r.entry.state = OutboxEntry::State::kRefused;
        r.entry.reason = result.reason;
        r.uploadBegun = false;
      });
      closing = true;
      break;
    case Attempt::kDamaged:
      outbox->Update(id, [&](OutboxRecord& r) {
        r.entry.state = OutboxEntry::State::kRefused;
        r.entry.reason = result.reason;
      });
      closing = true;
      break;
    case Attempt::kFailed:
    case Attempt::kStopped:
      outbox->Update(id, [&](OutboxRecord& r) {
        r.entry.state = OutboxEntry::State::kRetrying;
        r.entry.reason = result.reason;
      });
      break;
  }
  bool waited = false;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_sending.clear();
    if (result.attempt == Attempt::kFailed) {
      const uint32_t failures = ++m_failures[id];
      uint64_t pause = m_hooks.options.retryFirstMs;
      for (uint32_t i = 1; i < failures && pause < m_hooks.options.retryMaxMs; ++i) pause *= 2;
      m_retryAt[id] = SteadyMs() + std::min<uint64_t>(pause, m_hooks.options.retryMaxMs);
    } else {
      m_failures.erase(id);
      m_retryAt.erase(id);
    }
    auto it = m_pending.find(id);
    if (it != m_pending.end()) {
      it->second->done = true;
      it->second->result = result;
      waited = true;
    }
  }
  m_changed.notify_all();
  Changed();
  if (waited || !closing) return;
  JobOutcome outcome;
  outcome.id = id;
  outcome.document = record.entry.document;
  outcome.pages = record.entry.pages;
  outcome.fromOutbox = true;
  outcome.result = result.result;
  outcome.serverJobId = result.serverJobId;
  if (result.attempt == Attempt::kUploaded) {
    outcome.code = JobOutcome::Code::kUploaded;
  } else {
    outcome.code = JobOutcome::Code::kRefused;
    outcome.reason = result.reason + "; it stays in the outbox until it is sent again or deleted";
    outcome.inOutbox = true;
  }
  Finish(outcome, outcome.Uploaded() ? SessionNotice::Kind::kJobUploaded : SessionNotice::Kind::kJobRefusedByServer);
}

OutboxResult CPrintJobFlow::Send(const std::string& id) {
  CJobOutbox* outbox = Outbox();
  if (!outbox) return {OutboxResult::Code::kOff, "the outbox is off"};
  std::vector<OutboxEntry> entries = outbox->List();
  size_t chosen = 0;
  for (const OutboxEntry& entry : entries) {
    if (!id.empty() && entry.id != id) continue;
    if (entry.state == OutboxEntry::State::kDamaged) {
      if (!id.empty()) return {OutboxResult::Code::kFailed, "job " + id + " is damaged: " + entry.reason};
      continue;
    }
    ++chosen;
    if (entry.state == OutboxEntry::State::kRefused) {
      std::string why;
      if (!outbox->Update(entry.id, [](OutboxRecord& r) {
            r.entry.state = OutboxEntry::State::kWaiting;
            r.entry.reason.clear();
          }, &why)) {
        return {OutboxResult::Code::kFailed, why};
      }
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_retryAt.erase(entry.id);
    m_failures.erase(entry.id);
  }
  if (!id.empty() && chosen == 0) return {OutboxResult::Code::kNotFound, "no kept job " + id};
  if (chosen == 0) return {OutboxResult::Code::kDone, "no jobs are waiting to be uploaded"};
  Changed();
  if (!m_hooks.client.IsLoggedIn()) {
    return {OutboxResult::Code::kNotLoggedIn,
            "not logged in: " + std::to_string(chosen) + " kept job(s) are sent after the next login"};
  }
  Kick();
  return {OutboxResult::Code::kDone, std::to_string(chosen) + " kept job(s) are being sent"};
}

OutboxResult CPrintJobFlow::Delete(const std::string& id, const std::string& why) {
  CJobOutbox* outbox = Outbox();
  if (!outbox) return {OutboxResult::Code::kOff, "the outbox is off"};
  std::optional<OutboxRecord> record = outbox->Find(id);
  if (!record) return {OutboxResult::Code::kNotFound, "no kept job " + id};
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_sending == id) return {OutboxResult::Code::kFailed, "job " + id + " is being sent now"};
    // Held against the sender until it is gone.
    m_deleting.insert(id);
  }
  std::string failure;
  const bool removed = outbox->Remove(id, &failure);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_deleting.erase(id);
    m_retryAt.erase(id);
    m_failures.erase(id);
  }
  if (!removed) return {OutboxResult::Code::kFailed, failure};
  Changed();
  Kick();  // the jobs behind it may go now
  JobOutcome outcome;
  outcome.code = JobOutcome::Code::kDiscarded;
  outcome.id = id;
  outcome.document = record->entry.document;
  outcome.pages = record->entry.pages;
  outcome.fromOutbox = true;
  outcome.reason = why.empty() ? "deleted by the user" : why;
  Finish(outcome, std::nullopt);
  return {OutboxResult::Code::kDone, "job " + id + " deleted"};
}
