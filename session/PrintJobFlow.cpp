#include "session/PrintJobFlow.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "intake/PrintJob.h"
#include "intake/VexaPrintDaemon.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"
#include "protocol/VexaUserClient.h"
#include "session/SessionPrompts.h"
#include "session/UploadProgress.h"

namespace {

// Document type of a print job in the upload request.
constexpr int32_t kPrintDocument = 1;

std::string DocumentOf(const CPrintJob& job) { return Utf16ToUtf8(job.GetTicket().DocName); }

}  // namespace

CPrintJobFlow::CPrintJobFlow(Hooks hooks) : m_hooks(std::move(hooks)) {}

CPrintJobFlow::~CPrintJobFlow() { Shutdown(); }

void CPrintJobFlow::Bind(CVexaPrintDaemon& server) {
  server.m_startDoc = MakeDelegate(this, &CPrintJobFlow::OnStartDoc);
  server.m_startPage = MakeDelegate(this, &CPrintJobFlow::OnStartPage);
  server.m_endDoc = MakeDelegate(this, &CPrintJobFlow::OnEndDoc);
  server.m_getUsername = MakeDelegate(&m_hooks.client, &CVexaUserClient::GetUsername);
}

void CPrintJobFlow::Shutdown() { m_stopping.store(true); }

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

// Until the client is logged in: connect when needed (unreachable: say so
// once and give up), ask for the account, and show each refusal.
CPrintJobFlow::LoginResult CPrintJobFlow::LogIn(CVexaUserClient& client, const std::string& document) {
  if (client.IsLoggedIn()) return LoginResult::kLoggedIn;
  while (!m_stopping.load()) {
    if (!client.IsConnected()) {
      const ServerAddress address = m_hooks.server ? m_hooks.server() : ServerAddress{};
      if (address.timeoutMs > 0) client.SetTimeout(address.timeoutMs);
      if (!client.Connect(address.host, address.port)) {
        SessionNotice notice;
        notice.kind = SessionNotice::Kind::kUnreachable;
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
    SessionNotice notice;
    notice.kind = SessionNotice::Kind::kLoginRefused;
    notice.result = result;
    // Nobody to answer: a refused saved account stays refused.
    if (!m_hooks.prompts.Ask(notice, false)) return LoginResult::kCancelled;
  }
  return LoginResult::kStopped;
}

JobOutcome CPrintJobFlow::Submit(CPrintJob& job) {
  JobOutcome outcome;
  outcome.id = JobId(job);
  outcome.document = DocumentOf(job);
  if (job.HasFailed()) {
    // Its pages or ticket are incomplete: uploading it would print something
    // other than what the user printed.
    outcome.code = JobOutcome::Code::kJobFailed;
    outcome.reason = job.GetFailure();
    return outcome;
  }
  std::unique_ptr<CVexaUserClient> own;
  CVexaUserClient* client = &m_hooks.client;
  if (!client->IsLoggedIn()) {
    own = std::make_unique<CVexaUserClient>();
    client = own.get();
  }
  switch (LogIn(*client, outcome.document)) {
    case LoginResult::kLoggedIn: break;
    case LoginResult::kUnreachable:
      outcome.code = JobOutcome::Code::kUnreachable;
      outcome.reason = "the server cannot be reached";
      return outcome;
    case LoginResult::kCancelled:
      outcome.code = JobOutcome::Code::kLoginCancelled;
      outcome.reason = "nobody logged in";
      return outcome;
    case LoginResult::kStopped:
      outcome.code = JobOutcome::Code::kShutDown;
      outcome.reason = "the program ended";
      return outcome;
  }
  if (m_stopping.load()) {
    outcome.code = JobOutcome::Code::kShutDown;
    outcome.reason = "the program ended";
    return outcome;
  }
  const CJobTicket& ticket = job.GetTicket();
  const std::string document = outcome.document;
  ISessionPrompts& prompts = m_hooks.prompts;
  CUploadProgress progress([&prompts, document](int percent) { prompts.Progress(document, percent); }, &m_stopping);
  CJobinfo answer;
  outcome.result =
      client->UploadJob(0, 0, ticket, job.GetPackagePath(), kPrintDocument, ticket.Copies, answer, progress);
  if (own) own->Disconnect();
  if (outcome.result) {
    outcome.code = JobOutcome::Code::kUploaded;
    outcome.serverJobId = answer.JobID;
  } else {
    outcome.code = m_stopping.load() ? JobOutcome::Code::kShutDown : JobOutcome::Code::kUploadFailed;
    outcome.reason = outcome.result.Describe();
  }
  return outcome;
}

// The one place a job ends.
void CPrintJobFlow::Finish(CPrintJob& job, const JobOutcome& outcome) {
  platform::WriteSystemLog(outcome.Uploaded() ? platform::LogLevel::kInfo : platform::LogLevel::kWarning,
                           outcome.LogLine());
  SessionNotice notice;
  notice.document = outcome.document;
  notice.result = outcome.result;
  notice.reason = outcome.reason;
  switch (outcome.code) {
    case JobOutcome::Code::kUploaded: notice.kind = SessionNotice::Kind::kJobUploaded; break;
    case JobOutcome::Code::kJobFailed: notice.kind = SessionNotice::Kind::kJobFailed; break;
    case JobOutcome::Code::kUploadFailed: notice.kind = SessionNotice::Kind::kJobNotUploaded; break;
    // The user saw the dialog, gave up or quit: nothing more to tell.
    case JobOutcome::Code::kUnreachable:
    case JobOutcome::Code::kLoginCancelled:
    case JobOutcome::Code::kShutDown: break;
  }
  if (outcome.code == JobOutcome::Code::kUploaded || outcome.code == JobOutcome::Code::kJobFailed ||
      outcome.code == JobOutcome::Code::kUploadFailed) {
    if (!m_stopping.load()) m_hooks.prompts.Tell(notice);
  }
  if (m_hooks.ended) m_hooks.ended(outcome);

  std::error_code error;
  const std::string package = Utf16ToUtf8(job.GetPackagePath());
  if (!package.empty() && !std::filesystem::remove(package, error) && error) {
    platform::WriteSystemLog(platform::LogLevel::kError,
                             "the job package " + package + " could not be deleted: " + error.message());
  }
}

EndDocAnswer CPrintJobFlow::OnEndDoc(CPrintJob& job) {
  const JobOutcome outcome = Submit(job);
  Finish(job, outcome);
  return outcome.Uploaded() ? EndDocAnswer::Uploaded() : EndDocAnswer::Refused(outcome.reason);
}
