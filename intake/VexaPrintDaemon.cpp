#include "intake/VexaPrintDaemon.h"

#include "platform/FileAccess.h"

CVexaPrintDaemon::CVexaPrintDaemon() = default;

CVexaPrintDaemon::~CVexaPrintDaemon() { Stop(); }

std::string CVexaPrintDaemon::GetPackageFolder() const {
  return m_packageFolder.empty() ? platform::TemporaryFolder() : m_packageFolder;
}

void CVexaPrintDaemon::Dispatch(CNamedPipeConnection* connection, const pipe_protocol::Request& r) {
  const CPacketHeader& header = r.header;
  CPrintJob& job = connection->GetJob();
  const bool hadPackage = job.HasPackage();
  uint32_t result = pipe_protocol::kAccepted;
  switch (header.code) {
    case pipe_protocol::kStartDoc:
      job.BeginTicket(r.text, r.devmode);
      job.SetDevmode(r.devmode);
      result = job.OpenPackage(GetPackageFolder()) ? pipe_protocol::kAccepted : pipe_protocol::kRefused;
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
        result = pipe_protocol::kRefused;
        break;
      }
      // Answered first: the plug-in need not wait for the copy.
      SendReply(connection, header.id, pipe_protocol::kAccepted);
      job.StorePage(r.text, connection->GetPeerUid(), GetPackageFolder());
      return;
    case pipe_protocol::kEndDoc:
      if (job.HasPackage()) {
        std::optional<std::u16string> user;
        if (m_getUsername) user = m_getUsername();
        job.CompleteTicket(r.devmode, user.value_or(std::u16string()), static_cast<bool>(m_getUsername));
        job.WriteMetadata();
        job.ClosePackage();
        m_openJobs.fetch_sub(1);
        if (m_endDoc) m_endDoc(job);
        SendReply(connection, header.id, pipe_protocol::kAccepted);
        return;
      }
      break;
    case pipe_protocol::kResetDevMode:
      job.SetDevmode(r.devmode);
      break;
  }
  if (job.HasPackage() != hadPackage) m_openJobs.fetch_add(job.HasPackage() ? 1 : -1);
  SendReply(connection, header.id, result);
}

void CVexaPrintDaemon::OnClosed(CNamedPipeConnection* connection) {
  CPrintJob& job = connection->GetJob();
  if (job.HasPackage()) {
    job.Discard("its connection ended before the end of the document");
    m_openJobs.fetch_sub(1);
  }
  CNamedPipeServerImpl<CVexaPrintDaemon>::OnClosed(connection);
}
