#include "session/SessionControl.h"

#include <cstdio>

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
  if (status.loggedIn) {
    if (std::shared_ptr<const CUserinfo> user = m_session.GetUser()) {
      status.user = Utf16ToUtf8(user->Username);
      status.balance = user->Balance;
    }
  }
  return status;
}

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
    job.pages = row->TotalPages > 0 ? static_cast<uint32_t>(row->TotalPages) : 0;
    job.submitted = LocalTime(row->SubmitTime);
    job.state = "waiting";
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::vector<control::Job> CSessionControl::Outbox() { return {}; }

control::Result CSessionControl::SendOutbox() { return {0, "no jobs are waiting to be uploaded"}; }

control::Result CSessionControl::DropOutboxJob(const std::string& id) {
  return {kNotFound, "no kept job " + id};
}

control::Result CSessionControl::Login() {
  const std::optional<CAccountSettings> account = m_hooks.savedAccount ? m_hooks.savedAccount() : std::nullopt;
  if (!account) return {kUnsupported, "no account is saved: log in once with the password saved"};
  const CommandResult result = m_session.LoginWith(*account, true);
  if (!result) return {kFailed, "login failed: " + result.Describe()};
  std::shared_ptr<const CUserinfo> user = m_session.GetUser();
  return {0, "logged in as " + (user ? Utf16ToUtf8(user->Username) : Utf16ToUtf8(account->ID))};
}

control::Result CSessionControl::Logout() {
  if (!m_session.IsConnected()) return {0, "not logged in"};
  m_session.Logout(true);
  return {0, "logged out"};
}

control::Result CSessionControl::ShowWindow() {
  if (!m_hooks.showWindow) return {kUnsupported, "this daemon runs without a window"};
  m_hooks.showWindow();
  return {0, "window shown"};
}
