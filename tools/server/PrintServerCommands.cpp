// The simulator's answers: one case per command, each decoding its request
// with the packet stream and replying with the project's own records.
#include <algorithm>
#include <cstring>

#include "protocol/Commands.h"
#include "protocol/PasswordDigest.h"
#include "protocol/ResponseCodes.h"
#include "records/FileTransferRecords.h"
#include "records/Requests.h"
#include "serialization/IstreamOnPacket.h"
#include "serialization/OstreamOnPacket.h"
#include "serialization/Packet.h"
#include "serialization/PacketHeader.h"
#include "platform/Strings.h"
#include "tools/server/PrintServer.h"

namespace {

// Caps the buffer one kFileRead makes the server fill. A request for more gets a shorter chunk,
// and the client has to go on reading from there.
constexpr uint32_t kMaxChunk = 65536;

void Code(CDataBuffer& reply, uint32_t id, uint32_t code) { reply = BuildPacket(code, id); }

// Streams the record's members behind a fresh header and seals the packet last, once its content
// is complete. If a member can't be written, the half-built reply is replaced by a bare
// kServerError, so the client still gets an answer under its request id.
template <class R>
void Body(CDataBuffer& reply, uint32_t id, uint32_t code, const R& body) {
  BeginPacket(reply, code);
  COstreamOnPacket out(reply);
  if (!WriteMembers(body, out)) {
    Code(reply, id, response::kServerError);
    return;
  }
  SealPacket(reply, id);
}

// Callers use the record only after true; on false they answer with a failure code and keep the
// connection.
template <class R>
bool Decode(const CDataBuffer& packet, R& record) {
  CIstreamOnPacket in(packet);
  return ReadMembers(record, in);
}

// Only the last component, and nothing that climbs out of the data folder.
std::string SafeName(const CString& name) {
  std::string s = Utf16ToUtf8(name);
  // Both separators are cut, since a client may send a path of either style: "C:\docs\a.prn"
  // becomes "a.prn", while "docs/" leaves nothing and becomes "upload.bin".
  const size_t cut = s.find_last_of("/\\");
  if (cut != std::string::npos) s = s.substr(cut + 1);
  if (s.empty() || s == "." || s == "..") s = "upload.bin";
  return s;
}

// Copies the rows that keep accepts, in table order. The callers hold m_stateLock while it reads
// the shared table.
template <class R, class Keep>
CDataTable<R> Filter(const CDataTable<R>& table, Keep keep) {
  CDataTable<R> result;
  for (size_t i = 0; i < table.GetCount(); ++i) {
    CDataRowRef<R> row = table.GetAt(i);
    if (keep(*row)) result.Add(*row);
  }
  return result;
}

}  // namespace

// Answers the session commands under m_stateLock, held until the reply is built. Every case here
// returns true, refusals included, so only HandleTransfer can end the connection.
bool CPrintServer::Handle(Session& session, const CDataBuffer& packet, CDataBuffer& reply) {
  const CPacketHeader header = GetPacketHeader(packet);
  const uint32_t id = header.id;
  const uint32_t code = header.code;
  // Routed before the lock is taken: HandleTransfer locks m_stateLock itself when an upload
  // completes, and std::mutex can't be locked twice by one thread. It also keeps file traffic from
  // holding up other connections.
  if (code >= command::kFileCreate && code <= command::kFileClose) {
    return HandleTransfer(session, code, packet, reply);
  }
  std::lock_guard<std::mutex> guard(m_stateLock);
  const bool loggedIn = session.user >= 0;
  switch (code) {
    case command::kLogin: {
      CLoginRequest rq;
      // Code returns nothing, so the comma expression sends the failure and then returns true; the
      // client may try again on the same connection.
      if (!Decode(packet, rq)) return Code(reply, id, response::kFailure), true;
      Journal("256 userid=" + std::to_string(rq.UserID) + " account=" + Utf16ToUtf8(rq.AccountNO) +
              " card=" + Utf16ToUtf8(rq.CardNO) + " code=" + Utf16ToUtf8(rq.UserCode) +
              " name=" + Utf16ToUtf8(rq.Username) + " usertype=" + std::to_string(rq.Usertype));
      int found = -1;
      for (size_t i = 0; i < m_state.Users.size() && found < 0; ++i) {
        const CUserinfo& u = m_state.Users[i].User;
        // The first identity that is set, in this order, decides alone. A request with UserID 7
        // and a card number compares only the UserID; one with no identity at all matches nobody
        // and gets kNoSuchUser. If two users match, the earlier one in the fixture wins.
        const bool match = rq.UserID != 0 ? u.UserID == rq.UserID
                           : !rq.AccountNO.empty() ? u.AccountNO == rq.AccountNO
                           : !rq.CardNO.empty()    ? u.CardNO == rq.CardNO
                           : !rq.UserCode.empty()  ? u.UserCode == rq.UserCode
                           : !rq.Username.empty()  ? u.Username == rq.Username
                                                   : false;
        if (match) found = static_cast<int>(i);
      }
      if (found < 0) return Code(reply, id, response::kNoSuchUser), true;
      const CFixtureUser& user = m_state.Users[found];
      // Tested before the password, so a user with a Refusal gets that code even when the password
      // is wrong.
      if (user.Refusal != 0) return Code(reply, id, static_cast<uint32_t>(user.Refusal)), true;
      if (PasswordDigest(rq.Password, m_options.language) != user.Password) {
        return Code(reply, id, response::kWrongPassword), true;
      }
      // Set only after every check, so a refused login leaves session.user as it was. The index
      // stays valid because no command here adds or removes users.
      session.user = found;
      Body(reply, id, response::kUserinfo, user.User);
      return true;
    }
    case command::kUpdateUser: {
      CUserUpdateRequest rq;
      if (!loggedIn || !Decode(packet, rq)) return Code(reply, id, response::kFailure), true;
      CFixtureUser& user = m_state.Users[session.user];
      Journal("257 flags=" + std::to_string(rq.Updateflags));
      // The flags are compared as a whole value, so one that equals neither constant changes
      // nothing and is refused.
      if (rq.Updateflags == CUserUpdateRequest::kChangePassword) {
        if (rq.OldPassword != user.Password) return Code(reply, id, response::kWrongPassword), true;
        // The new password is stored as received, because the constructor and kLogin keep and
        // compare digests too. Later logins on other connections see the change, as the state is
        // shared.
        user.Password = rq.NewPassword;
      } else if (rq.Updateflags == CUserUpdateRequest::kChangeEmail) {
        user.User.Email = rq.Email;
      } else {
        return Code(reply, id, response::kFailure), true;
      }
      Body(reply, id, response::kUserinfo, user.User);
      return true;
    }
    case command::kQueryStatistics:
      if (!loggedIn) return Code(reply, id, response::kFailure), true;
      Body(reply, id, response::kJobsStatisTable, m_state.Statistics);
      return true;
    case command::kUploadJob: {
      CUploadRequest rq;
      if (!loggedIn || !Decode(packet, rq)) return Code(reply, id, response::kFailure), true;
      CFixtureJob job;
      job.Job.JobID = m_nextJob++;
      // A client that names no user uploads for the one logged in.
      job.Job.UserID = rq.UserID ? rq.UserID : m_state.Users[session.user].User.UserID;
      job.Job.Doctype = rq.Doctype ? rq.Doctype : 1;
      job.Job.Copies = rq.Copies;
      job.Job.Docname = rq.JobTicket.DocName;
      job.Job.TotalPages = rq.JobTicket.TotalPages;
      // The ticket's description of the sheets, as the job lists show it.
      job.Job.Color = rq.JobTicket.Color;
      job.Job.Duplex = rq.JobTicket.Duplex;
      job.Job.PaperSize = rq.JobTicket.PaperSize;
      job.Job.Formname = rq.JobTicket.FormName;
      job.Job.ComputerName = rq.JobTicket.ComputerName;
      job.Job.IP = rq.JobTicket.IP;
      job.Job.FilePath = rq.FilePath;
      job.Job.Username = m_state.Users[session.user].User.Username;
      job.Job.SubmitTime = TimestampStruct::Now();
      // Ties the next kFileCreate on this connection to the new job. The job's Package stays empty
      // until that upload finishes, and a download of it is refused until then.
      session.uploadJob = job.Job.JobID;
      Journal("1025 job=" + std::to_string(job.Job.JobID) + " doc=" + Utf16ToUtf8(job.Job.Docname));
      // The reply is written before the job is moved into the list, since the moved-from record
      // would no longer hold its text members.
      Body(reply, id, response::kJobinfo, job.Job);
      m_state.Jobs.push_back(std::move(job));
      return true;
    }
    case command::kReprintJob:
    case command::kDownloadJob:
    case command::kDeleteJob: {
      int32_t jobId = 0;
      if (code == command::kReprintJob) {
        CReprintRequest rq;
        if (!Decode(packet, rq)) return Code(reply, id, response::kFailure), true;
        jobId = rq.JobID;
        Journal("1026 job=" + std::to_string(jobId) + " freely=" + std::to_string(rq.Freely));
      } else {
        CDeleteRequest rq;  // the same single JobID as a download request
        if (!Decode(packet, rq)) return Code(reply, id, response::kFailure), true;
        jobId = rq.JobID;
        // Journalled before the login and the job are checked, so refused requests leave a line
        // too.
        Journal(std::to_string(code) + " job=" + std::to_string(jobId));
      }
      auto it = std::find_if(m_state.Jobs.begin(), m_state.Jobs.end(),
                             [&](const CFixtureJob& j) { return j.Job.JobID == jobId; });
      if (!loggedIn || it == m_state.Jobs.end()) return Code(reply, id, response::kFailure), true;
      if (code == command::kReprintJob) {
        Body(reply, id, response::kJobinfo, it->Job);
      } else if (code == command::kDeleteJob) {
        // Only the record goes; a stored package file stays on disk. An upload still running for
        // this job can finish, but then finds no job to attach its file to.
        m_state.Jobs.erase(it);
        Code(reply, id, response::kSuccess);
      } else {
        if (it->Package.empty()) return Code(reply, id, response::kFailure), true;
        // Remembered for the next kFileOpen on this connection. Whether the file exists isn't
        // checked here; a missing one is reported by that open as StatusCode 1.
        session.downloadSource = ResolvePackage(it->Package);
        Code(reply, id, response::kSuccess);
      }
      return true;
    }
    case command::kQueryJobs: {
      CJobQuery rq;
      if (!loggedIn || !Decode(packet, rq)) return Code(reply, id, response::kFailure), true;
      CDataTable<CJobinfo> table;
      for (const CFixtureJob& j : m_state.Jobs) {
        // 0 in either member means no restriction: UserID 0 with Doctype 2 lists everybody's jobs
        // of type 2.
        if ((rq.UserID == 0 || j.Job.UserID == rq.UserID) && (rq.Doctype == 0 || j.Job.Doctype == rq.Doctype)) {
          table.Add(j.Job);
        }
      }
      Journal("1028 user=" + std::to_string(rq.UserID) + " doctype=" + std::to_string(rq.Doctype));
      Body(reply, id, response::kJobinfoTable, table);
      return true;
    }
    case command::kQueryPrices: {
      CPriceQuery rq;
      if (!Decode(packet, rq)) return Code(reply, id, response::kFailure), true;
      // As with jobs, 0 leaves a member out of the comparison, so a query of zeros returns the
      // whole price table.
      Body(reply, id, response::kPriceTable, Filter(m_state.Prices, [&](const CPrice& p) {
             return (rq.FaretypeID == 0 || p.FaretypeID == rq.FaretypeID) && (rq.TermID == 0 || p.TermID == rq.TermID);
           }));
      return true;
    }
    case command::kQueryGlobalOptions:
      Body(reply, id, response::kGlobaloption, m_state.GlobalOptions);
      return true;
    case command::kQueryTerminals:
      Body(reply, id, response::kTerminfoTable, m_state.Terminals);
      return true;
    case command::kCheckUpgrade: {
      CUpgradeQuery rq;
      if (!Decode(packet, rq)) return Code(reply, id, response::kFailure), true;
      Journal("1037 type=" + std::to_string(rq.Type) + " version=" + Utf16ToUtf8(rq.Version));
      const CUpgradePack& pack = m_state.Upgrade.Pack;
      // A pack of Type 0 suits every client type. Versions are compared for equality alone, not
      // for age, so a client at 2.1 is also offered a pack marked 2.0.
      if (!m_state.Upgrade.Offered || (pack.Type != 0 && pack.Type != rq.Type) || pack.Version == rq.Version) {
        return Code(reply, id, response::kFailure), true;
      }
      Body(reply, id, response::kUpgradePack, pack);
      return true;
    }
    case command::kDownloadUpgrade: {
      CUpgradeDownloadRequest rq;
      if (!Decode(packet, rq)) return Code(reply, id, response::kFailure), true;
      // The request must name the ID of the offered pack, and the fixture must give a package for
      // it; otherwise no download source is set.
      if (!m_state.Upgrade.Offered || rq.ID != m_state.Upgrade.Pack.ID || m_state.Upgrade.Package.empty()) {
        return Code(reply, id, response::kFailure), true;
      }
      session.downloadSource = ResolvePackage(m_state.Upgrade.Package);
      Code(reply, id, response::kSuccess);
      return true;
    }
    case command::kQueryFlows: {
      CFlowQuery rq;
      if (!loggedIn || !Decode(packet, rq)) return Code(reply, id, response::kFailure), true;
      // A flow belongs to the user and the type of the job it charged.
      Body(reply, id, response::kJobFlowTable, Filter(m_state.Flows, [&](const CJobFlow& f) {
             auto job = std::find_if(m_state.Jobs.begin(), m_state.Jobs.end(),
                                     [&](const CFixtureJob& j) { return j.Job.JobID == f.JobID; });
             // A flow whose job isn't in the list, for example after kDeleteJob, has no user or
             // type to compare and passes every filter.
             if (job == m_state.Jobs.end()) return true;
             return (rq.UserID == 0 || job->Job.UserID == rq.UserID) &&
                    (rq.Doctype == 0 || job->Job.Doctype == rq.Doctype);
           }));
      return true;
    }
    default:
      Journal(std::to_string(code) + " unknown");
      Code(reply, id, response::kFailure);
      return true;
  }
}

// Moves file data for one connection. The session belongs to that connection's thread and needs no
// lock; m_stateLock is taken only to enter a finished upload in the job list. False drops the
// connection without a reply.
bool CPrintServer::HandleTransfer(Session& session, uint32_t code, const CDataBuffer& packet, CDataBuffer& reply) {
  const uint32_t id = GetPacketHeader(packet).id;
  const uint32_t length = packet.GetLength();
  const uint8_t* body = packet.GetData() + CPacketHeader::kSize;
  switch (code) {
    case command::kFileCreate: {
      CFileCreateRequest rq;
      if (!Decode(packet, rq)) return Code(reply, id, response::kFailure), true;
      CFileCreateReply answer;
      answer.CacheHit = m_options.cacheHit;
      if (m_options.refuseUpload) {
        answer.StatusCode = 1;
      } else {
        // Ids come from one counter shared by all connections. With noSession each transfer is
        // filed under 0, so another open on the same connection replaces the one before it.
        const uint64_t sid = m_options.noSession ? 0 : m_nextSession++;
        Transfer t;
        t.upload = std::make_unique<CChunkWriter>();
        t.jobId = session.uploadJob;
        // Job 1000 and session 3 with "a.prn" give "1000-3-a.prn"; the session number tells
        // repeated uploads of one job apart. Without a kUploadJob before it the job part is 0.
        t.path = m_options.dataFolder / (std::to_string(t.jobId) + "-" + std::to_string(sid) + "-" + SafeName(rq.Filename));
        if (!t.upload->Open(t.path)) {
          answer.StatusCode = 2;
        } else {
          answer.SessionId = sid;
          session.transfers[sid] = std::move(t);
        }
      }
      Journal("4096 name=" + Utf16ToUtf8(rq.Filename) + " size=" + std::to_string(rq.Filesize) +
              " status=" + std::to_string(answer.StatusCode) + " session=" + std::to_string(answer.SessionId));
      Body(reply, id, response::kFileCreateReply, answer);
      return true;
    }
    case command::kFileWrite: {
      if (length < CPacketHeader::kSize + 4) return false;
      // The body starts with a little-endian count. If its top bit is set, a session id follows at
      // byte 8 and the data at byte 16; otherwise the data starts at byte 4 and the session is 0.
      // So 0x80000400 announces 1024 bytes in the long form.
      uint32_t n = CPacketHeader::LoadLe32(body);
      uint64_t sid = 0;
      uint32_t offset = 4;
      if (n & 0x80000000u) {
        n &= 0x7FFFFFFFu;
        if (length < CPacketHeader::kSize + 16) return false;
        sid = CPacketHeader::LoadLe64(body + 8);
        offset = 16;
      }
      // The checks above keep this subtraction from wrapping. With 20 bytes after the header in
      // the long form, n may be at most 4.
      if (n > length - CPacketHeader::kSize - offset) return false;  // a broken client: drop it
      Journal("4098 session=" + std::to_string(sid) + " n=" + std::to_string(n));
      // Counts reads and writes together over the whole connection: with a limit of 2, two
      // exchanges are answered and the third drops it. A negative limit counts nothing.
      if (m_options.closeAfterChunks >= 0 && ++session.chunks > m_options.closeAfterChunks) return false;
      auto it = session.transfers.find(sid);
      // An unknown id, or one that belongs to a download, gets a failure and the connection stays.
      if (it == session.transfers.end() || !it->second.upload) return Code(reply, id, response::kFailure), true;
      Transfer& transfer = it->second;
      if (n != 0) {
        // Stored behind our back; a failure shows at the last chunk.
        transfer.upload->Write(packet, static_cast<uint32_t>(CPacketHeader::kSize) + offset, n);
      } else {
        // A chunk of 0 bytes ends the upload. The job list is touched only after Finish succeeds,
        // so a failed upload never becomes a job's Package.
        if (!transfer.upload->Finish()) {
          session.transfers.erase(it);
          return Code(reply, id, response::kFailure), true;
        }
        std::lock_guard<std::mutex> guard(m_stateLock);
        for (CFixtureJob& j : m_state.Jobs) {
          if (j.Job.JobID == it->second.jobId) {
            j.Package = Utf8ToUtf16(it->second.path.string());
            j.Job.FileSize = static_cast<int64_t>(std::filesystem::file_size(it->second.path));
          }
        }
        // Erased after the loop, which still reads the job id and path through the iterator.
        session.transfers.erase(it);
        // The job is the server's now; the client never learns it.
        if (m_uploadsDropped.fetch_add(1) < m_options.dropAfterUploads) {
          // The counter is shared by all connections. With dropAfterUploads at 2 it yields 0 and 1
          // for the first two finished uploads, which are dropped, and 2 for the third, which is
          // answered.
          Journal("4098 dropped after the upload was stored");
          return false;
        }
      }
      CFileWriteReply answer;
      answer.Written = n;
      Body(reply, id, response::kFileWriteReply, answer);
      return true;
    }
    case command::kFileOpen: {
      CFileOpenRequest rq;
      if (!Decode(packet, rq)) return Code(reply, id, response::kFailure), true;
      CFileOpenReply answer;
      // The requested name is only echoed; the file sent is the one an earlier kDownloadJob or
      // kDownloadUpgrade chose.
      answer.FileName = rq.Filename;
      std::error_code error;
      // The overload with an error code reports a missing file through error rather than by an
      // exception, and the open is then answered with StatusCode 1.
      const uint64_t size = session.downloadSource.empty() ? 0 : std::filesystem::file_size(session.downloadSource, error);
      if (session.downloadSource.empty() || error) {
        answer.StatusCode = 1;
      } else {
        const uint64_t sid = m_options.noSession ? 0 : m_nextSession++;
        Transfer t;
        t.path = session.downloadSource;
        t.download.open(t.path, std::ios::in | std::ios::binary);
        // Only the announced figure changes; kFileRead still sends what the file holds.
        answer.Filesize = m_options.announceSize >= 0 ? static_cast<uint64_t>(m_options.announceSize) : size;
        answer.SessionId = sid;
        session.transfers[sid] = std::move(t);
      }
      // One permission serves one open, whether it succeeded or not; another needs a new download
      // command.
      session.downloadSource.clear();
      Journal("4097 name=" + Utf16ToUtf8(rq.Filename) + " status=" + std::to_string(answer.StatusCode) +
              " session=" + std::to_string(answer.SessionId));
      Body(reply, id, response::kFileOpenReply, answer);
      return true;
    }
    case command::kFileRead: {
      CFileReadRequest rq;
      if (!Decode(packet, rq)) return Code(reply, id, response::kFailure), true;
      Journal("4099 session=" + std::to_string(rq.SessionId) + " size=" + std::to_string(rq.Size));
      if (m_options.closeAfterChunks >= 0 && ++session.chunks > m_options.closeAfterChunks) return false;
      auto it = session.transfers.find(rq.SessionId);
      if (it == session.transfers.end() || it->second.upload) return Code(reply, id, response::kFailure), true;
      const uint32_t want = std::min(rq.Size, kMaxChunk);
      BeginPacket(reply, response::kFileChunk);
      // Sized for the largest answer first, then cut to the bytes really read, which are fewer at
      // the end of the file.
      uint8_t* p = reply.SetLength(static_cast<uint32_t>(CPacketHeader::kSize) + 4 + want);
      it->second.download.read(reinterpret_cast<char*>(p + CPacketHeader::kSize + 4), want);
      const uint32_t n = static_cast<uint32_t>(it->second.download.gcount());
      reply.SetLength(static_cast<uint32_t>(CPacketHeader::kSize) + 4 + n);
      // A full chunk would then claim 65636 bytes and carry 65536. The packet is sealed
      // afterwards, so the count inside the body is the only thing wrong with it.
      const uint32_t claimed = m_options.oversizedChunk ? n + 100 : n;
      CPacketHeader::StoreLe32(p + CPacketHeader::kSize, claimed);
      SealPacket(reply, id);
      // An empty chunk tells the client the file has ended, and the transfer goes with it. Read in
      // full chunks, a 100000-byte file gives 65536, 34464 and then 0 bytes. A request for 0 bytes
      // ends the transfer as well.
      if (n == 0) session.transfers.erase(it);
      return true;
    }
    case command::kFileClose: {
      CFileCloseRequest rq;
      if (!Decode(packet, rq)) return Code(reply, id, response::kFailure), true;
      Journal("4106 session=" + std::to_string(rq.SessionId));
      // An id that is no longer open also succeeds, which a client needs when it closes after
      // reading to the end. Closing an upload before its empty chunk leaves the job without a
      // package.
      session.transfers.erase(rq.SessionId);
      Code(reply, id, response::kSuccess);
      return true;
    }
    default:
      Journal(std::to_string(code) + " unknown");
      Code(reply, id, response::kFailure);
      return true;
  }
}
