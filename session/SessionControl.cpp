/*
 * Answers control requests by reading or driving the session and turning what comes back into
 * plain strings, counts and result codes. Server text is converted from UTF-16 to UTF-8 on the
 * way, while outbox text is passed on as it stands. The outbox actions share ResultOf, so the same
 * cause gives the same code in both. Nothing is remembered between calls, so each one must cope
 * with a session that changed since the last.
 */
#include "session/SessionControl.h"

#include <cstdio>
#include <ctime>

#include "platform/Strings.h"
#include "session/VexaSession.h"

namespace {

// Document type of the documents waiting to be printed.
constexpr int32_t kWaitingDocuments = 1;

std::string LocalTime(const TimestampStruct& t) {
  char text[48];  // room for any field value, not only a calendar's
  std::snprintf(text, sizeof(text), "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

}  // namespace

CSessionControl::CSessionControl(CVexaSession& session, Hooks hooks) : m_session(session), m_hooks(std::move(hooks)) {}

control::Status CSessionControl::GetStatus() {
  control::Status status;
  const ServerAddress server = m_session.GetServer();
  status.server = Utf16ToUtf8(server.host) + ":" + std::to_string(server.port);
  status.loggedIn = m_session.IsLoggedIn();
  status.jobsWaitingToUpload = static_cast<uint32_t>(m_session.CountJobsToSend());
  if (status.loggedIn) {
    // The login can end between the two calls, so the user is checked again; without one, name and
    // balance keep their defaults.
    if (std::shared_ptr<const CUserinfo> user = m_session.GetUser()) {
      status.user = Utf16ToUtf8(user->Username);
      status.balance = user->Balance;
    }
  }
  return status;
}

// Queries into a table of its own, which leaves the session's own lists alone. Logged out and a
// failed query both give an empty list.
std::vector<control::Job> CSessionControl::WaitingDocuments() {
  std::vector<control::Job> jobs;
  if (!m_session.IsLoggedIn()) return jobs;
  CDataTable<CJobinfo> table;
  if (!m_session.QueryJobs(kWaitingDocuments, table)) return jobs;
  for (size_t i = 0; i < table.GetCount(); ++i) {
    CDataRowRef<CJobinfo> row = table.GetAt(i);
    if (!row) continue;
    control::Job job;
    job.id = std::to_string(row->JobID);
    job.document = Utf16ToUtf8(row->Docname);
    // A negative count becomes 0; a bare cast would turn -1 into 4294967295.
    job.pages = row->TotalPages > 0 ? static_cast<uint32_t>(row->TotalPages) : 0;
    job.submitted = LocalTime(row->SubmitTime);
    job.state = "waiting";
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::vector<control::Job> CSessionControl::Outbox() {
  std::vector<control::Job> jobs;
  for (const OutboxEntry& entry : m_session.GetOutbox()) {
    control::Job job;
    job.id = entry.id;
    job.document = entry.document;
    job.pages = entry.pages;
    const std::time_t kept = static_cast<std::time_t>(entry.keptAt);
    std::tm local{};
    // A time that cannot be converted leaves the submitted text empty, and the job is still
    // listed.
    if (localtime_r(&kept, &local)) {
      char text[32];
      if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) > 0) job.submitted = text;
    }
    job.state = OutboxStateName(entry.state);
    // The state text grows in steps: a state named "refused" with the reason "no credit" on an old
    // entry reads "refused: no credit (old)".
    if (!entry.reason.empty()) job.state += ": " + entry.reason;
    if (entry.old) job.state += " (old)";
    jobs.push_back(std::move(job));
  }
  return jobs;
}

namespace {

control::Result ResultOf(const OutboxResult& result) {
  switch (result.code) {
    case OutboxResult::Code::kDone: return {0, result.reason};
    case OutboxResult::Code::kNotFound: return {CSessionControl::kNotFound, result.reason};
    case OutboxResult::Code::kOff: return {CSessionControl::kUnsupported, result.reason};
    // These two break out to the common failure code below; only the reason text tells them apart.
    case OutboxResult::Code::kNotLoggedIn:
    case OutboxResult::Code::kFailed: break;
  }
  return {CSessionControl::kFailed, result.reason};
}

}  // namespace

control::Result CSessionControl::SendOutbox() { return ResultOf(m_session.SendOutbox()); }

control::Result CSessionControl::DropOutboxJob(const std::string& id) {
  return ResultOf(m_session.DeleteOutboxJob(id, "deleted with the vexa command"));
}

control::Result CSessionControl::Login() {
  // A missing hook counts as no saved account.
  const std::optional<CAccountSettings> account = m_hooks.savedAccount ? m_hooks.savedAccount() : std::nullopt;
  if (!account) return {kUnsupported, "no account is saved: log in once with the password saved"};
  const CommandResult result = m_session.LoginWith(*account, true);
  if (!result) return {kFailed, "login failed: " + result.Describe()};
  std::shared_ptr<const CUserinfo> user = m_session.GetUser();
  // The user may already be gone if the link dropped right after the login; the account's ID then
  // stands in.
  return {0, "logged in as " + (user ? Utf16ToUtf8(user->Username) : Utf16ToUtf8(account->ID))};
}

control::Result CSessionControl::Logout() {
  // Having no connection counts as done, with code 0.
  if (!m_session.IsConnected()) return {0, "not logged in"};
  m_session.Logout(true);
  return {0, "logged out"};
}

control::Result CSessionControl::ShowWindow() {
  if (!m_hooks.showWindow) return {kUnsupported, "this daemon runs without a window"};
  m_hooks.showWindow();
  return {0, "window shown"};
}
