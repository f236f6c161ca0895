/*
 * Builds the request record for an operation, pairs it with an output for the expected answer and
 * passes both to Request or Command, which block until the exchange ends. Uploads and downloads
 * take two steps: the server must accept the command before the file transfer starts, and a failed
 * transfer is then sorted into a local cause. Login and UpdateUser store the returned record in
 * m_user, and OnConnectionClosed drops it and releases the waiting requests. Since m_user is
 * replaced and never edited in place, a reader can keep its counted reference after the lock is
 * released.
 */
#include "protocol/VexaUserClient.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/SystemLog.h"
#include "platform/Version.h"
#include "protocol/Commands.h"
#include "serialization/Packet.h"
#include "protocol/PasswordDigest.h"
#include "serialization/OstreamOnPacket.h"
#include "platform/Strings.h"
#include "protocol/ClientLimits.h"

namespace {

std::filesystem::path ToPath(const std::u16string& path) { return std::filesystem::path(Utf16ToUtf8(path)); }

// The leading signed decimal of text, as the identity type 0 takes it
// ("12ab" is 12); 0 when there is none or it does not fit.
int32_t ParseSignedDecimal(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  // The digits must follow the sign directly: "-12" gives -12, but "- 12" gives 0.
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Stopping here keeps value far from the 64-bit limit on long inputs. 2147483648 itself must
    // pass, because "-2147483648" is valid; without the minus sign the range check below turns it
    // into 0.
    if (value > 0x80000000LL) return 0;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<int32_t>(value);
}

}  // namespace

CVexaUserClient::CVexaUserClient() {
  // The destructor removes this handler through an equal delegate, so both places must name the
  // same object and method.
  Closed.Add(MakeDelegate(this, &CVexaUserClient::OnConnectionClosed));
  // Made after the program set the limits; only the file sets the deadline.
  m_requests.SetDeadline(GetClientLimits().deadlineMs);
}

CVexaUserClient::~CVexaUserClient() {
  // The bases would end the connection after this object is gone, with
  // its hooks and handlers; end it here instead.
  StopReconnect();
  Disconnect();
  // Removed only after Disconnect, so that a close reported during it still reaches the handler
  // and releases the waiting requests.
  Closed.Remove(MakeDelegate(this, &CVexaUserClient::OnConnectionClosed));
  std::lock_guard<std::mutex> guard(m_userLock);
  m_user.reset();
}

CLoginRequest CVexaUserClient::MakeLoginRequest(int identityType, const std::u16string& identity,
                                                const std::u16string& password) {
  CLoginRequest request;
  request.Usertype = 1;
  request.Password = password;
  switch (identityType) {
    // An identity without a leading number, such as "abc", goes out as UserID 0; nothing is
    // reported here.
    case 0: request.UserID = ParseSignedDecimal(identity); break;
    case 1: request.AccountNO = identity; break;
    case 2: request.CardNO = identity; break;
    case 3: request.UserCode = identity; break;
    case 4: request.Username = identity; break;
    default: break;
  }
  return request;
}

CUserUpdateRequest CVexaUserClient::MakePasswordChange(const std::u16string& oldPassword,
                                                       const std::u16string& newPassword) const {
  CUserUpdateRequest request;
  // The flag tells which change is meant; fields that are not set here keep the record's defaults.
  request.Updateflags = CUserUpdateRequest::kChangePassword;
  // Both passwords are digested under the current m_language, so SetLanguage has to be called
  // before this.
  request.OldPassword = PasswordDigest(oldPassword, m_language);
  request.NewPassword = PasswordDigest(newPassword, m_language);
  return request;
}

CUserUpdateRequest CVexaUserClient::MakeEmailChange(const std::u16string& email) {
  CUserUpdateRequest request;
  request.Updateflags = CUserUpdateRequest::kChangeEmail;
  request.Email = email;
  return request;
}

bool CVexaUserClient::Exchange(CDataBuffer& packet, CPendingRequest& request) {
  // The seal needs the sequence of the pending request, so the request must be constructed before
  // the packet is sealed and sent.
  SealPacket(packet, request.GetSequence());
  return Send(packet);
}

uint32_t CVexaUserClient::RequestNoBody(uint32_t code, IResponseOutput* output, uint32_t expected,
                                        IProgressBase& progress) {
  // The type only completes the template; no body is written.
  return Request<CDownloadRequest>(code, nullptr, output, expected, progress);
}

CommandResult CVexaUserClient::Login(const CLoginRequest& request, CUserinfo& output) {
  CRecordOutput<CUserinfo> out(output);
  const CommandResult result = Command(command::kLogin, &request, &out, response::kUserinfo, GetNullProgress());
  // A failed login does not touch m_user: a user stored by an earlier login on this connection
  // stays.
  if (result) SetUser(output);
  return result;
}

uint32_t CVexaUserClient::UpdateUser(const CUserUpdateRequest& request, CUserinfo& output,
                                     IProgressBase& progress) {
  CRecordOutput<CUserinfo> out(output);
  const uint32_t status = Request(command::kUpdateUser, &request, &out, response::kUserinfo, progress);
  // The answer carries the user's record, which replaces the stored one, so that GetUser and
  // GetUsername show the change.
  if (status == response::kUserinfo) SetUser(output);
  return status;
}

CommandResult CVexaUserClient::QueryStatistics(CDataTable<CJobsStatis>& output, IProgressBase& progress) {
  CRecordOutput<CDataTable<CJobsStatis>> out(output);
  // The template argument has to be spelled out because nullptr gives the compiler no type to
  // deduce; the null body sends the packet without one.
  return Command<CDownloadRequest>(command::kQueryStatistics, nullptr, &out, response::kJobsStatisTable, progress);
}

CommandResult CVexaUserClient::UploadJob(int32_t jobId, int32_t userId, const CJobTicket& ticket,
                                const std::u16string& filePath, int32_t docType, int32_t copies, CJobinfo& output,
                                IProgressBase& progress) {
  CUploadRequest request;
  request.JobID = jobId;
  request.UserID = userId;
  request.JobTicket = ticket;
  request.FilePath = filePath;
  request.Doctype = docType;
  request.Copies = copies;
  CRecordOutput<CJobinfo> out(output);
  // The caller's progress is handed over only for the transfer, so its cancel flag has no effect
  // while this command waits.
  const CommandResult accepted = Command(command::kUploadJob, &request, &out, response::kJobinfo, GetNullProgress());
  // Without a path the accepted command is the whole operation, and no file is sent.
  if (!accepted || filePath.empty()) return accepted;
  std::ifstream file(ToPath(filePath), std::ios::binary);
  if (!file.is_open()) return CommandResult::Local(CommandResult::Cause::kFileError);
  CommandResult opening = accepted;  // stays done unless the transfer was not opened
  if (UploadFile(file, LastPathComponent(filePath), progress, &opening)) return accepted;
  // Looked at before the cancel flag and the connection, so that the answer with which the server
  // declined the transfer is not hidden behind a local cause.
  if (!opening) return opening;
  if (progress.IsCancelled()) return CommandResult::Local(CommandResult::Cause::kCancelled);
  return CommandResult::Local(IsConnected() ? CommandResult::Cause::kTransferFailed
                                            : CommandResult::Cause::kConnectionLost);
}

bool CVexaUserClient::ReprintJob(int32_t jobId, int8_t freely, CJobinfo& output, IProgressBase& progress) {
  CReprintRequest request;
  request.JobID = jobId;
  request.Freely = freely;
  CRecordOutput<CJobinfo> out(output);
  // Every other status, a time-out or a cancellation included, comes back as false.
  return Request(command::kReprintJob, &request, &out, response::kJobinfo, progress) == response::kJobinfo;
}

CommandResult CVexaUserClient::DownloadTo(uint32_t code, int32_t id, const std::u16string& destination,
                                          IProgressBase& progress) {
  // Both download requests are one JobID-like integer; the records differ.
  CommandResult accepted;
  if (code == command::kDownloadJob) {
    CDownloadRequest request;
    request.JobID = id;
    // Acceptance is a bare kSuccess without a body, hence no output; the file itself comes through
    // DownloadToFile below.
    accepted = Command(code, &request, nullptr, response::kSuccess, GetNullProgress());
  } else {
    CUpgradeDownloadRequest request;
    request.ID = id;
    accepted = Command(code, &request, nullptr, response::kSuccess, GetNullProgress());
  }
  if (!accepted) {
    // No transfer starts on this path, so without this store GetLastDownloadResult would go on
    // reporting an earlier download.
    m_lastDownload.store(DownloadResult::kFailed);
    return accepted;
  }
  const DownloadKind kind = code == command::kDownloadJob ? DownloadKind::kJobPackage : DownloadKind::kUpdate;
  // The server is asked for the last component only, while the full path names the local file: for
  // "/tmp/x/a.bin" the name sent is "a.bin".
  switch (DownloadToFile(LastPathComponent(destination), Utf16ToUtf8(destination), DownloadLimitsFor(kind), progress)) {
    case DownloadResult::kDone: return accepted;
    case DownloadResult::kFileError: return CommandResult::Local(CommandResult::Cause::kFileError);
    // A file over the size limit and one that does not fit on the disk give the caller the same
    // cause.
    case DownloadResult::kRefusedTooLarge:
    case DownloadResult::kRefusedDiskSpace: return CommandResult::Local(CommandResult::Cause::kOverBound);
    case DownloadResult::kRefusedOverrun: return CommandResult::Local(CommandResult::Cause::kTransferFailed);
    case DownloadResult::kFailed: break;
  }
  // Only kFailed gets here, and it names no reason. The cancel flag is read first, so a cancelled
  // download counts as cancelled even if the connection has ended too.
  if (progress.IsCancelled()) return CommandResult::Local(CommandResult::Cause::kCancelled);
  return CommandResult::Local(IsConnected() ? CommandResult::Cause::kTransferFailed
                                            : CommandResult::Cause::kConnectionLost);
}

CommandResult CVexaUserClient::DownloadJob(int32_t jobId, const std::u16string& destination, IProgressBase& progress) {
  return DownloadTo(command::kDownloadJob, jobId, destination, progress);
}

CommandResult CVexaUserClient::DownloadUpgrade(int32_t packageId, const std::u16string& destination,
                                               IProgressBase& progress) {
  return DownloadTo(command::kDownloadUpgrade, packageId, destination, progress);
}

CommandResult CVexaUserClient::QueryJobs(const CJobQuery& query, CDataTable<CJobinfo>& output,
                                         IProgressBase& progress) {
  output.Clear();  // a failed query leaves an empty list
  CRecordOutput<CDataTable<CJobinfo>> out(output);
  return Command(command::kQueryJobs, &query, &out, response::kJobinfoTable, progress);
}

CommandResult CVexaUserClient::DeleteJob(int32_t jobId, IProgressBase& progress) {
  CDeleteRequest request;
  request.JobID = jobId;
  return Command(command::kDeleteJob, &request, nullptr, response::kSuccess, progress);
}

CommandResult CVexaUserClient::QueryPrices(int32_t faretypeId, int32_t termId, CDataTable<CPrice>& output,
                                           IProgressBase& progress) {
  CPriceQuery query;
  query.FaretypeID = faretypeId;
  query.TermID = termId;
  CRecordOutput<CDataTable<CPrice>> out(output);
  // Unlike QueryJobs, this does not clear output first, so rows from an earlier call remain when
  // the request cannot be sent.
  return Command(command::kQueryPrices, &query, &out, response::kPriceTable, progress);
}

CommandResult CVexaUserClient::QueryGlobalOptions(CGlobaloption& output, IProgressBase& progress) {
  CRecordOutput<CGlobaloption> out(output);
  return Command<CDownloadRequest>(command::kQueryGlobalOptions, nullptr, &out, response::kGlobaloption, progress);
}

CommandResult CVexaUserClient::QueryTerminals(CDataTable<CTerminfo>& output, IProgressBase& progress) {
  CRecordOutput<CDataTable<CTerminfo>> out(output);
  return Command<CDownloadRequest>(command::kQueryTerminals, nullptr, &out, response::kTerminfoTable, progress);
}

bool CVexaUserClient::CheckUpgrade(int32_t type, CUpgradePack& output, IProgressBase& progress) {
  CUpgradeQuery query;
  query.Type = type;
  // The version resource's text, as the 32-character buffer holds it.
  query.Version = Utf8ToUtf16(platform::version::kFileVersion).substr(0, 31);
  CRecordOutput<CUpgradePack> out(output);
  // False covers a failed request as well as a server with nothing to offer; the caller cannot
  // tell them apart.
  return Request(command::kCheckUpgrade, &query, &out, response::kUpgradePack, progress) ==
         response::kUpgradePack;
}

CommandResult CVexaUserClient::QueryFlows(int32_t userId, int32_t docType, CDataTable<CJobFlow>& output,
                                          IProgressBase& progress) {
  CFlowQuery query;
  query.UserID = userId;
  query.Doctype = docType;
  CRecordOutput<CDataTable<CJobFlow>> out(output);
  return Command(command::kQueryFlows, &query, &out, response::kJobFlowTable, progress);
}

bool CVexaUserClient::IsLoggedIn() {
  // A lost connection means logged out even if OnConnectionClosed has not cleared m_user yet.
  if (!IsConnected()) return false;
  std::lock_guard<std::mutex> guard(m_userLock);
  return m_user != nullptr;
}

std::optional<std::u16string> CVexaUserClient::GetUsername() {
  // Holding a counted reference keeps the record alive while Username is copied, even if the
  // receive thread clears m_user meanwhile.
  std::shared_ptr<const CUserinfo> user = GetUser();
  if (!user) return std::nullopt;
  return user->Username;
}

std::shared_ptr<const CUserinfo> CVexaUserClient::GetUser() {
  std::lock_guard<std::mutex> guard(m_userLock);
  return m_user;
}

void CVexaUserClient::SetUser(const CUserinfo& user) {
  // Copied before the lock is taken, so readers do not wait for it. A new object, rather than an
  // overwrite, leaves records already handed out by GetUser unchanged.
  auto copy = std::make_shared<const CUserinfo>(user);
  std::lock_guard<std::mutex> guard(m_userLock);
  m_user = std::move(copy);
}

int CVexaUserClient::OnConnectionClosed(void* /*sender*/, CTcpConnection* /*connection*/) {
  // No answer can come any more: waiters learn it now, not at their time-out.
  m_requests.FailAll(response::kFailure);
  std::shared_ptr<const CUserinfo> old;
  {
    std::lock_guard<std::mutex> guard(m_userLock);
    // Moving leaves m_user null, which is what IsLoggedIn tests.
    old = std::move(m_user);
  }
  return 0;  // the record is freed here, outside the lock
}

std::u16string CVexaUserClient::LastPathComponent(const std::u16string& path) {
  // Both separators count on any platform: "a/b\c.prn" gives "c.prn", and a path ending in a
  // separator gives an empty name.
  const size_t cut = path.find_last_of(u"/\\");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}
