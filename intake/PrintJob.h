#pragma once
// CPrintJob: one print job as one pipe connection delivers it: the ticket,
// the package being written, the DEVMODE in effect, and, once something went
// wrong, why. Each connection has its own, so two filters printing at once
// build two packages that never mix.
//
//   job.BeginTicket(name, devmode);
//   if (!job.OpenPackage(folder)) refuse StartDoc
//   job.StorePage(path, peerUid, folder);          // per EndPage
//   job.CompleteTicket(devmode, user); job.WriteMetadata(); job.ClosePackage();
//   if (job.HasFailed()) tell the user job.GetFailure(), upload nothing
//
// A page is deleted only after its entry was written and closed whole. A
// failed page or ticket write marks the job failed (the first reason is
// kept and written to the system log); later pages of a failed job are not
// stored and their files stay. The package file is never deleted here
// except by Discard: from EndDoc on it belongs to the end-of-document
// handler.
//
// Thread safety: used by the pipe server's worker, one request at a time;
// Discard also from whichever thread ends the connection, when no request
// of it can run any more.
#include <sys/types.h>

#include <memory>
#include <string>

#include "intake/JobPackage.h"
#include "intake/PipeProtocol.h"
#include "records/JobTicket.h"

class CPrintJob final {
 public:
  CPrintJob() = default;
  CPrintJob(const CPrintJob&) = delete;
  CPrintJob& operator=(const CPrintJob&) = delete;
  ~CPrintJob();

  CJobTicket& GetTicket() { return m_ticket; }
  const CJobTicket& GetTicket() const { return m_ticket; }
  // The package file; kept after the package is closed, until the next job.
  const std::u16string& GetPackagePath() const { return m_packagePath; }
  bool HasPackage() const { return m_package != nullptr; }
  bool HasFailed() const { return !m_failure.empty(); }
  // Why the job failed, for the log and the user; empty when it did not.
  const std::string& GetFailure() const { return m_failure; }

  const pipe_protocol::Devmode& GetDevmode() const { return m_devmode; }
  void SetDevmode(const pipe_protocol::Devmode& devmode) { m_devmode = devmode; }

  // The job operations, in the order a job uses them.
  void BeginTicket(const std::u16string& documentName, const pipe_protocol::Devmode& devmode);
  bool OpenPackage(const std::string& folder);
  // True when the page was stored (and its file removed). A file the peer
  // may not hand us, or one past the page bound, is skipped and kept; a
  // failed copy fails the job and keeps the file.
  bool StorePage(const std::u16string& path, uid_t owner, const std::string& packageFolder);
  void CompleteTicket(const pipe_protocol::Devmode& devmode, const std::u16string& username, bool haveUsername);
  bool WriteMetadata();
  // Finishes the archive; a failure to write it fails the job.
  bool ClosePackage();
  // An unfinished job whose connection went away: its package is closed and
  // deleted, and the log says so. Nothing happens when no package is open.
  void Discard(const std::string& why);

 private:
  void Fail(const std::string& reason);
  std::string Describe() const;

  CJobTicket m_ticket;
  std::unique_ptr<CJobPackage> m_package;
  std::u16string m_packagePath;
  pipe_protocol::Devmode m_devmode{};
  std::string m_failure;
};
