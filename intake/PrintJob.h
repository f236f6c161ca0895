#pragma once
// CPrintJob: one print job as one pipe connection delivers it: the ticket,
// the package being written, the DEVMODE in effect, and, once something went
// wrong, why. Each connection has its own, so two filters printing at once
// build two packages that never mix.
//
//   job.BeginTicket(name, devmode);
//   if (!job.OpenPackage(folder)) refuse StartDoc
//   if (!job.StorePage(name, passed)) refuse EndPage; the job has failed
//   job.CompleteTicket(devmode, user); job.WriteMetadata(); job.ClosePackage();
//   if (job.HasFailed()) tell the user job.GetFailure(), upload nothing
//
// A page arrives as a descriptor passed with its EndPage (never a path):
// exactly one, of a regular file sealed against any change, within the page
// bound, holding a whole PNG. Anything else, and any page that cannot be
// stored whole (a read or the package's disk failing), marks the job failed:
// the first reason is kept and written to the system log, and nothing more
// is stored. The package file is never deleted here except by Discard and
// DeletePackageFile: from EndDoc, or the failure, on it belongs to the
// end-of-document handler.
//
// Thread safety: used by the pipe server's worker, one request at a time;
// Discard also from whichever thread ends the connection, when no request
// of it can run any more.
#include <memory>
#include <string>

#include "intake/JobPackage.h"
#include "intake/PipeProtocol.h"
#include "platform/PassedDescriptors.h"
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
  // True when the page passed beside its EndPage was stored; false when it
  // was not, and then the job has failed (or had already). name is the
  // plug-in's label of the page, for the log only. The descriptors are
  // closed either way.
  bool StorePage(const std::u16string& name, platform::PassedDescriptors& passed);
  void CompleteTicket(const pipe_protocol::Devmode& devmode, const std::u16string& username, bool haveUsername);
  bool WriteMetadata();
  // Finishes the archive; a failure to write it fails the job.
  bool ClosePackage();
  // Marks the job failed; the first reason is the one kept and logged.
  void Fail(const std::string& reason);
  // Deletes the closed package file (a failed job nobody else takes).
  void DeletePackageFile();
  // An unfinished job whose connection went away: its package is closed and
  // deleted, and the log says so. Nothing happens when no package is open.
  void Discard(const std::string& why);

 private:
  std::string Describe() const;

  CJobTicket m_ticket;
  std::unique_ptr<CJobPackage> m_package;
  std::u16string m_packagePath;
  pipe_protocol::Devmode m_devmode{};
  std::string m_failure;
};
