/*
 * Carries out each parsed request on its connection's job and sends one reply. StartDoc opens a
 * package, EndPage adds to it, and EndDoc or a failure closes it and passes the job to m_endDoc.
 * m_openJobs counts jobs with an open package, so a path that opens or closes one must adjust it
 * exactly once. The failure text stays in the job after its package is gone, which is how a later
 * EndDoc still learns of it.
 */
#include "intake/VexaPrintDaemon.h"

#include "platform/FileAccess.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"

CVexaPrintDaemon::CVexaPrintDaemon() = default;

// Stopping here, while the delegates and the counter still exist, keeps the worker from using
// members that are already destroyed.
CVexaPrintDaemon::~CVexaPrintDaemon() { Stop(); }

std::string CVexaPrintDaemon::GetPackageFolder() const {
  return m_packageFolder.empty() ? platform::TemporaryFolder() : m_packageFolder;
}

namespace {

const char* KindName(uint32_t code) {
  switch (code) {
    case pipe_protocol::kStartDoc: return "StartDoc";
    case pipe_protocol::kStartPage: return "StartPage";
    case pipe_protocol::kEndPage: return "EndPage";
    case pipe_protocol::kEndDoc: return "EndDoc";
    default: return "ResetDevMode";
  }
}

}  // namespace

void CVexaPrintDaemon::EndFailedJob(CPrintJob& job) {
  // An open package marks a job not yet handed over, so the handler runs and the count drops only
  // once per failed job.
  if (!job.HasPackage()) return;
  job.ClosePackage();
  m_openJobs.fetch_sub(1);
  // The handler tells the user and deletes the package; without one, no
  // one would.
  if (m_endDoc) m_endDoc(job);
  else job.DeletePackageFile();
}

void CVexaPrintDaemon::Dispatch(CNamedPipeConnection* connection, const pipe_protocol::Request& r,
                                platform::PassedDescriptors& passed) {
  const CPacketHeader& header = r.header;
  CPrintJob& job = connection->GetJob();
  if (header.code != pipe_protocol::kEndPage && !passed.IsEmpty()) {
    const std::string why = std::string("a ") + KindName(header.code) + " request came with " +
                            (passed.descriptors.empty() ? "control data" : "a descriptor") + ", which it never carries";
    // Cleared only now because the text above looks at the descriptors, yet before the handler
    // runs, which may block for long.
    passed.Clear();
    platform::WriteSystemLog(platform::LogLevel::kWarning,
                             "print pipe: refused a request of uid " + std::to_string(connection->GetPeerUid()) +
                                 ": " + why);
    if (job.HasPackage()) {
      job.Fail(why);
      EndFailedJob(job);
    }
    SendReply(connection, header.id, pipe_protocol::kRefused);
    return;
  }
  const bool hadPackage = job.HasPackage();
  uint32_t result = pipe_protocol::kAccepted;
  switch (header.code) {
    case pipe_protocol::kStartDoc:
      job.BeginTicket(r.text, r.devmode);
      job.SetDevmode(r.devmode);
      result = job.OpenPackage(GetPackageFolder()) ? pipe_protocol::kAccepted : pipe_protocol::kRefused;
      // The handler sees the job with its package already open; a return of 0 refuses the
      // StartDoc.
      if (result == pipe_protocol::kAccepted && m_startDoc && m_startDoc(job) == 0) {
        result = pipe_protocol::kRefused;
      }
      break;
    case pipe_protocol::kStartPage:
      job.SetDevmode(r.devmode);
      if (m_startPage) m_startPage(job);
      break;
    case pipe_protocol::kEndPage:
      job.SetDevmode(r.devmode);
      if (!job.HasPackage()) {
        passed.Clear();
        result = pipe_protocol::kRefused;
        break;
      }
      // Answered once the page is in the package: an accepted page is a
      // stored one.
      if (!job.StorePage(r.text, passed)) {
        EndFailedJob(job);
        SendReply(connection, header.id, pipe_protocol::kRefused);
        return;
      }
      break;
    case pipe_protocol::kEndDoc: {
      EndDocAnswer answer = EndDocAnswer::Uploaded();
      if (job.HasPackage()) {
        std::optional<std::u16string> user;
        if (m_getUsername) user = m_getUsername();
        // The last argument says whether a username handler is attached, not whether it found a
        // name: one that returns nothing gives an empty username.
        job.CompleteTicket(r.devmode, user.value_or(std::u16string()), static_cast<bool>(m_getUsername));
        // Neither result is checked here, because both calls record their failure in the job,
        // which HasFailed reports below.
        job.WriteMetadata();
        job.ClosePackage();
        m_openJobs.fetch_sub(1);
        if (m_endDoc) answer = m_endDoc(job);
        else if (job.HasFailed()) job.DeletePackageFile();
      }
      // A job that failed on the way (now or at an earlier page) is refused
      // with its failure, whatever a handler said, so that the spooler's
      // job fails instead of completing.
      if (job.HasFailed() && (answer.Completes() || answer.reason.empty()))
        answer = EndDocAnswer::Refused(job.GetFailure());
      SendReply(connection, header.id, pipe_protocol::EndDocReplyCode(answer), Utf8ToUtf16(answer.reason));
      return;
    }
    case pipe_protocol::kResetDevMode:
      job.SetDevmode(r.devmode);
      break;
  }
  // Only a change counts: a first StartDoc adds 1, one that replaces an open package adds 0, and
  // one that closes the old package but cannot create a new one subtracts 1. The branches that
  // return early have adjusted the count themselves.
  if (job.HasPackage() != hadPackage) m_openJobs.fetch_add(job.HasPackage() ? 1 : -1);
  SendReply(connection, header.id, result);
}

void CVexaPrintDaemon::OnClosed(CNamedPipeConnection* connection) {
  CPrintJob& job = connection->GetJob();
  // The end handler is not called for such a job. The discard comes before the base class call
  // because the job belongs to the connection being given up.
  if (job.HasPackage()) {
    job.Discard("its connection ended before the end of the document");
    m_openJobs.fetch_sub(1);
  }
  CNamedPipeServerImpl<CVexaPrintDaemon>::OnClosed(connection);
}
