#pragma once
// CVexaPrintDaemon: the daemon's end of the print pipe. It answers the
// driver plug-in's requests, keeps the job in progress (ticket, package,
// current DEVMODE) and raises the job delegates to which the main window
// subscribes.
//
//   CVexaPrintDaemon daemon;
//   daemon.m_startDoc = MakeDelegate(frame, &CMainFrame::OnStartDoc);
//   daemon.m_getUsername = MakeDelegate(client, &CVexaUserClient::GetUsername);
//   daemon.Start(u"\\\\.\\pipe\\VexaPrintDaemon");
//   ...
//   daemon.Stop();                     // before destruction
//
// One job is in progress at a time, shared by all connections: a StartDoc
// while a package is open closes it (its file stays) and starts afresh.
//
// Thread safety: Start and Stop on the owner's thread. The delegates, the
// job and everything below Dispatch run on the server's one worker thread,
// one request at a time; a handler that blocks (the end-of-document handler
// uploads the job) holds up every connection until it returns.
#include <array>
#include <memory>
#include <string>

#include "intake/JobPackage.h"
#include "intake/NamedPipeServerImpl.h"
#include "intake/PipeProtocol.h"
#include "net/DelegateTypes.h"
#include "records/JobTicket.h"

class CVexaPrintDaemon final : public CNamedPipeServerImpl<CVexaPrintDaemon> {
 public:
  using CStartDocDeletage = ::CStartDocDeletage;
  using CStartPageDelegate = ::CStartPageDelegate;
  using CEndDocDelegate = ::CEndDocDelegate;
  using CGetUsernameDelegate = ::CGetUsernameDelegate;

  CVexaPrintDaemon();
  ~CVexaPrintDaemon();

  CStartDocDeletage m_startDoc;
  CStartPageDelegate m_startPage;
  CEndDocDelegate m_endDoc;
  CGetUsernameDelegate m_getUsername;

  // Where packages are created; the temporary folder unless set.
  void SetPackageFolder(std::string folder) { m_packageFolder = std::move(folder); }

  // Worker thread only (and tests): the job in progress.
  const CJobTicket& GetTicket() const { return m_ticket; }
  const std::u16string& GetPackagePath() const { return m_packagePath; }
  bool HasPackage() const { return m_package != nullptr; }

  // Called by the server machinery for each complete request; false ends
  // the connection unanswered (a body shorter than its kind needs).
  bool Dispatch(CNamedPipeConnection* connection, const CDataBuffer& request);

  // The job operations, in the order a job uses them.
  void BeginTicket(const std::u16string& documentName, const pipe_protocol::Devmode& devmode);
  bool OpenPackage();
  bool StorePage(const std::u16string& path, uid_t owner);
  void CompleteTicket(const pipe_protocol::Devmode& devmode);
  bool WriteMetadata();
  void ClosePackage();

 private:
  CJobTicket m_ticket;
  std::unique_ptr<CJobPackage> m_package;
  std::u16string m_packagePath;
  pipe_protocol::Devmode m_devmode{};
  std::string m_packageFolder;
};
