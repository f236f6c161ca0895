#pragma once
// CVexaUserClient: the daemon's session with the print management server.
// One operation per server command, each blocking its calling thread until
// the response arrives, the time-out of silence runs out or the user
// cancels; plus the login state and the chunked file transfer.
//
//   CVexaUserClient client;
//   client.Connect(u"print.example", 10035);
//   CUserinfo user;
//   if (client.Login(CVexaUserClient::MakeLoginRequest(4, u"alice", u"pw"), user)) {
//     CGlobaloption options;
//     client.QueryGlobalOptions(options, GetNullProgress());
//   }
//
// Results: UpdateUser returns the response code or a client-side status
// (kFailure when not connected or not sent, kTimedOut, kCancelled); the
// commands returning a CommandResult are done exactly when the expected
// response arrived (and the transfer that follows succeeded), and otherwise
// carry the server's code or the local cause. Nothing throws.
//
// Thread safety: commands may be issued from several threads at once, each
// with its own pending request; the interface thread pumps its messages
// while it waits. The logged-in user is replaced by the commanding thread,
// cleared on the receive thread when the connection ends, and read from
// any thread (GetUser, GetUsername), all under one lock.
#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "net/ReconnectImpl.h"
#include "protocol/DownloadOutput.h"
#include "serialization/Packet.h"
#include "protocol/CommandResult.h"
#include "protocol/PendingRequest.h"
#include "protocol/PendingRequestTable.h"
#include "protocol/ProgressBase.h"
#include "protocol/ResponseCodes.h"
#include "records/Globaloption.h"
#include "records/JobFlow.h"
#include "records/JobTicket.h"
#include "records/Jobinfo.h"
#include "records/JobsStatis.h"
#include "records/Price.h"
#include "records/Requests.h"
#include "records/Terminfo.h"
#include "records/UpgradePack.h"
#include "records/Userinfo.h"
#include "serialization/DataTable.h"
#include "serialization/OstreamOnPacket.h"

class CVexaUserClient final : public CReconnectImpl<CVexaUserClient, CTcpConnection> {
 public:
  // The interface language whose legacy code page digests passwords.
  static constexpr uint16_t kDefaultLanguage = 0x0804;
  static constexpr uint32_t kChunkSize = 65536;

  CVexaUserClient();
  ~CVexaUserClient();

  // Identity types: 0 UserID (parsed as a signed decimal), 1 AccountNO,
  // 2 CardNO, 3 UserCode, 4 Username; others fill no identity member.
  static CLoginRequest MakeLoginRequest(int identityType, const std::u16string& identity,
                                        const std::u16string& password);
  CUserUpdateRequest MakePasswordChange(const std::u16string& oldPassword, const std::u16string& newPassword) const;
  static CUserUpdateRequest MakeEmailChange(const std::u16string& email);

  CommandResult Login(const CLoginRequest& request, CUserinfo& output);
  uint32_t UpdateUser(const CUserUpdateRequest& request, CUserinfo& output, IProgressBase& progress);
  CommandResult QueryStatistics(CDataTable<CJobsStatis>& output, IProgressBase& progress);
  CommandResult UploadJob(int32_t jobId, int32_t userId, const CJobTicket& ticket, const std::u16string& filePath,
                 int32_t docType, int32_t copies, CJobinfo& output, IProgressBase& progress);
  bool ReprintJob(int32_t jobId, int8_t freely, CJobinfo& output, IProgressBase& progress);
  CommandResult DownloadJob(int32_t jobId, const std::u16string& destination, IProgressBase& progress);
  CommandResult QueryJobs(const CJobQuery& query, CDataTable<CJobinfo>& output, IProgressBase& progress);
  CommandResult DeleteJob(int32_t jobId, IProgressBase& progress);
  CommandResult QueryPrices(int32_t faretypeId, int32_t termId, CDataTable<CPrice>& output, IProgressBase& progress);
  CommandResult QueryGlobalOptions(CGlobaloption& output, IProgressBase& progress);
  CommandResult QueryTerminals(CDataTable<CTerminfo>& output, IProgressBase& progress);
  bool CheckUpgrade(int32_t type, CUpgradePack& output, IProgressBase& progress);
  CommandResult DownloadUpgrade(int32_t packageId, const std::u16string& destination, IProgressBase& progress);
  CommandResult QueryFlows(int32_t userId, int32_t docType, CDataTable<CJobFlow>& output, IProgressBase& progress);

  // Verifies a downloaded installer's signature and starts what it signs,
  // elevated; true only when that start succeeded. The whole check: SoftwareUpdate.h.
  static bool RunUpdate(const std::u16string& path);
  enum class UpdateStart { kStarted, kPathRefused, kNotVerified, kElevationRefused, kStartFailed };
  static UpdateStart StartUpdate(const std::u16string& path);

  // The file transfer under UploadJob, DownloadJob and DownloadUpgrade.
  // refused (may be null): set when the server did not open the transfer
  // (its answer's code or status, or the local cause).
  bool UploadFile(std::istream& file, const std::u16string& fileName, IProgressBase& progress,
                  CommandResult* refused = nullptr);
  // overran (may be null): set when the server sent more than it announced.
  bool DownloadFile(const std::u16string& fileName, std::ostream& file, IProgressBase& progress,
                    bool* overran = nullptr);
  bool CloseTransfer(uint64_t sessionId);
  // Downloads fileName into the file at path within limits, checked before
  // the file is touched; an overrun's partial file is removed.
  DownloadResult DownloadToFile(const std::u16string& fileName, const std::string& path,
                                const CDownloadLimits& limits, IProgressBase& progress);
  // How this client's last DownloadJob or DownloadUpgrade ended, and why.
  DownloadResult GetLastDownloadResult() const { return m_lastDownload.load(); }

  bool IsLoggedIn();
  // The logged-in user's Username, empty when nobody is logged in.
  std::optional<std::u16string> GetUsername();
  // A counted reference to the logged-in user's record, null when none.
  std::shared_ptr<const CUserinfo> GetUser();

  void SetLanguage(uint16_t langId) { m_language = langId; }

  // Seals the packet with the request's sequence (its only seal), then sends.
  bool Exchange(CDataBuffer& packet, CPendingRequest& request);
  CPendingRequestTable& GetRequestTable() { return m_requests; }

  // Transport hook (receive thread).
  bool OnReceive(CTcpIoData& record) { return m_requests.OnReceived(record); }

  // The last component of a path, after the last '/' or '\'.
  static std::u16string LastPathComponent(const std::u16string& path);

 private:
  template <class Request>
  uint32_t Request(uint32_t code, const Request* body, IResponseOutput* output, uint32_t expected,
                   IProgressBase& progress);
  uint32_t RequestNoBody(uint32_t code, IResponseOutput* output, uint32_t expected, IProgressBase& progress);
  // Request's status as a result.
  template <class Body>
  CommandResult Command(uint32_t code, const Body* body, IResponseOutput* output, uint32_t expected,
                        IProgressBase& progress);
  CommandResult DownloadTo(uint32_t code, int32_t id, const std::u16string& destination, IProgressBase& progress);
  void SetUser(const CUserinfo& user);
  int OnConnectionClosed(void* sender, CTcpConnection* connection);

  CPendingRequestTable m_requests;
  std::mutex m_userLock;
  std::shared_ptr<const CUserinfo> m_user;
  uint16_t m_language = kDefaultLanguage;
  std::atomic<DownloadResult> m_lastDownload{DownloadResult::kDone};
};

template <class Body>
inline uint32_t CVexaUserClient::Request(uint32_t code, const Body* body, IResponseOutput* output, uint32_t expected,
                                         IProgressBase& progress) {
  if (!IsConnected()) return response::kFailure;
  CDataBuffer packet;
  if (!BeginPacket(packet, code)) return response::kFailure;
  if (body) {
    // A half-written body is of no use to the server: never send one.
    COstreamOnPacket out(packet);
    if (!WriteMembers(*body, out)) return response::kFailure;
  }
  CPendingRequest request(m_requests, output, expected);
  if (!Exchange(packet, request)) return response::kFailure;
  return request.Wait(progress, GetTimeout());
}

template <class Body>
inline CommandResult CVexaUserClient::Command(uint32_t code, const Body* body, IResponseOutput* output,
                                              uint32_t expected, IProgressBase& progress) {
  if (!IsConnected()) return CommandResult::Local(CommandResult::Cause::kNotConnected);
  const uint32_t status = Request(code, body, output, expected, progress);
  return CommandResult::FromStatus(status, expected, IsConnected());
}
