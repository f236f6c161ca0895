#pragma once
// CPrintJobFlow: the three print-job handlers the pipe server calls. The first
// two tell the user that a document is printing and which page is being
// captured; OnEndDoc gets the finished job to the print management server
// under a logged-in session, asking for a login through the prompts when
// needed, and ends the job in one place (Finish): the outcome is written
// once to the system log with the job's id and document name, told to the
// user and handed to the ended hook; the package is deleted.
//
//   CPrintJobFlow jobs({client, prompts, [&] { return address; }, [&](const JobOutcome& o) { ... }});
//   jobs.Bind(server);                 // before server.Start
//   ...
//   jobs.Shutdown();                   // before server.Stop, at exit
//
// A job that the pipe server marked failed (a page or the ticket could not
// be stored) is not uploaded. When the given client is not logged in, a
// client of this job's own logs in; the given client stays as it was, and
// the ticket carries no user name (it was read before that login).
//
// Thread safety: made, bound and shut down on the owner's thread. The
// handlers run on the pipe server's worker and block it while the prompts
// answer. Shutdown may be called from any thread: it cancels an upload and
// makes a waiting handler give up at its next step.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "intake/EndDocAnswer.h"
#include "session/JobOutcome.h"
#include "session/ServerAddress.h"

class CPrintJob;
class CVexaPrintDaemon;
class CVexaUserClient;
class ISessionPrompts;

class CPrintJobFlow {
 public:
  struct Hooks {
    CVexaUserClient& client;                        // the session's own client
    ISessionPrompts& prompts;
    std::function<ServerAddress()> server;          // where a job's own client connects
    std::function<void(const JobOutcome&)> ended;   // after the outcome is logged and told (worker thread)
  };

  explicit CPrintJobFlow(Hooks hooks);
  ~CPrintJobFlow();
  CPrintJobFlow(const CPrintJobFlow&) = delete;
  CPrintJobFlow& operator=(const CPrintJobFlow&) = delete;

  void Bind(CVexaPrintDaemon& server);   // the three job delegates and the user-name source
  void Shutdown();

  // The handlers; 1 always for the first two.
  int OnStartDoc(CPrintJob& job);
  int OnStartPage(CPrintJob& job);
  EndDocAnswer OnEndDoc(CPrintJob& job);

  // The local id of a job: its package's file name without the folder.
  static std::string JobId(const CPrintJob& job);

 private:
  enum class LoginResult { kLoggedIn, kCancelled, kUnreachable, kStopped };
  LoginResult LogIn(CVexaUserClient& client, const std::string& document);
  JobOutcome Submit(CPrintJob& job);
  void Finish(CPrintJob& job, const JobOutcome& outcome);

  Hooks m_hooks;
  std::atomic<bool> m_stopping{false};
};
