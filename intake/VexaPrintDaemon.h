#pragma once
// CVexaPrintDaemon: the daemon's end of the print pipe. It answers the
// driver plug-in's requests, keeps each connection's job in progress
// (CPrintJob: ticket, package, current DEVMODE, failure) and raises the job
// delegates to which the main window subscribes, with that job.
//
//   CVexaPrintDaemon daemon;
//   daemon.m_startDoc = MakeDelegate(frame, &CMainFrame::OnStartDoc);
//   daemon.m_getUsername = MakeDelegate(client, &CVexaUserClient::GetUsername);
//   daemon.PipeUnavailable.Add(MakeDelegate(frame, &CMainFrame::OnPipeProblem));
//   daemon.Start(u"\\\\.\\pipe\\VexaPrintDaemon");   // listens on VexaPrintDaemon.<our uid>
//   ...
//   daemon.Stop();                     // before destruction
//
// Every connection holds its own job, so two filters printing at once give
// two packages. A StartDoc on a connection whose job is still open closes
// that package (its file stays) and starts afresh. A connection that ends
// while its job is open (a cancelled or broken filter) discards the job:
// the package is deleted and the system log says so.
//
// Pages come as descriptors passed beside EndPage (CPrintJob::StorePage
// says what is taken); EndPage is answered once the page is in the
// package. A page that cannot be stored fails the job at once: EndPage is
// refused (257), the package is closed and the end-of-document handler is
// called with the failed job (HasFailed, GetFailure), which tells the user
// and owns the package file from then on (without a handler it is deleted);
// the job's EndDoc is refused too, with the failure as its reason. A
// request other than EndPage that comes with a descriptor or other control
// data is refused, the descriptors closed, and a job in progress on that
// connection fails. A whole job's EndDoc is answered after the handler
// returns, with its EndDocAnswer (pipe_protocol::EndDocReplyCode): 256 uploaded (no body), 258
// kept, 257 refused, 259 discarded, the last three with the answer's reason
// as the reply's body, so that the spooler completes or fails the job and
// says why.
//
// Thread safety: Start and Stop on the owner's thread. The delegates, the
// jobs and everything below Dispatch run on the server's one worker thread,
// one request at a time; a handler that blocks (the end-of-document handler
// uploads the job) holds up every connection until it returns.
#include <string>

#include "intake/EndDocAnswer.h"
#include "intake/NamedPipeServerImpl.h"
#include "intake/PipeProtocol.h"
#include "intake/PrintJob.h"
#include "net/DelegateTypes.h"

class CVexaPrintDaemon final : public CNamedPipeServerImpl<CVexaPrintDaemon> {
 public:
  // The job handlers receive the connection's job, which carries the ticket
  // and the package path (the first name is spelt as the system spells it).
  using CStartDocDeletage = Delegate<int(CPrintJob& job)>;
  using CStartPageDelegate = Delegate<int(CPrintJob& job)>;
  using CEndDocDelegate = Delegate<EndDocAnswer(CPrintJob& job)>;
  using CGetUsernameDelegate = ::CGetUsernameDelegate;

  CVexaPrintDaemon();
  ~CVexaPrintDaemon();

  CStartDocDeletage m_startDoc;
  CStartPageDelegate m_startPage;
  CEndDocDelegate m_endDoc;
  CGetUsernameDelegate m_getUsername;

  // Where packages are created; the temporary folder unless set.
  void SetPackageFolder(std::string folder) { m_packageFolder = std::move(folder); }
  std::string GetPackageFolder() const;

  // Jobs whose package is open, over all connections (tests).
  int GetOpenJobCount() const { return m_openJobs.load(); }

  // Called by the server machinery for each request of a known kind, parsed.
  void Dispatch(CNamedPipeConnection* connection, const pipe_protocol::Request& request,
                platform::PassedDescriptors& passed);
  // A connection has ended: its unfinished job goes.
  void OnClosed(CNamedPipeConnection* connection);

 private:
  // Closes a failed job's package and hands it to the end handler.
  void EndFailedJob(CPrintJob& job);

  std::string m_packageFolder;
  std::atomic<int> m_openJobs{0};
};
