#pragma once
// CPrintJobFlow: the three print-job handlers the pipe server calls, and the
// sender of the user's outbox. The first two handlers tell the user that a
// document is printing and which page is being captured. OnEndDoc never
// lets a dialog hold the plug-in: a whole job is first kept durably in the
// outbox (CJobOutbox), then
//   - logged in: the sender uploads it, and EndDoc waits for that at most
//     the wait bound; uploaded in time: answered uploaded; otherwise kept,
//     and the upload goes on;
//   - not logged in, or stopping: answered kept at once; the print-time
//     login (its refusal loop, or the unreachable notice) then runs on the
//     flow's own worker, and once logged in the outbox is sent.
// A failed job, or one that a bound of the outbox refuses, is answered
// refused and its package deleted. With the outbox off, the login is asked
// (on the worker) and the upload made before the answer, both within the
// wait bound; a job that is not uploaded is refused, never kept.
//
// Every job ends with one outcome (Finish: one system log line, a notice,
// the ended hook); a kept job has one more when it is finally uploaded,
// refused by the server or deleted.
//
// The sender takes the outbox's jobs one at a time in arrival order while a
// client is logged in (Kick after a login or a reconnection's re-login),
// pausing after a failed attempt (lost link, time-out) with a doubling
// back-off. A status the server answered marks the job refused with the
// server's reason; it is not tried again until Send asks. A job whose
// upload was begun and not seen to end is first looked up among the user's
// documents on the server (document, pages, submit time, size); found, it
// counts as uploaded and is not sent again.
//
//   CPrintJobFlow jobs({client, prompts, [&] { return address; }, ended, changed, &outbox, options});
//   jobs.Bind(server);                 // before server.Start
//   jobs.Start();                      // the sender
//   jobs.Kick();                       // after every login
//   ...
//   jobs.Shutdown();                   // before server.Stop, at exit
//
// Thread safety: made, bound, started and shut down on the owner's thread.
// The handlers run on the pipe server's worker; the print-time login on the
// flow's worker; the sender on its own thread. Kick, Send, Delete and
// Shutdown may be called from any thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "intake/EndDocAnswer.h"
#include "session/JobOutbox.h"
#include "session/JobOutcome.h"
#include "session/OutboxEntry.h"
#include "session/ServerAddress.h"
#include "session/SessionNotice.h"
#include "session/TaskQueue.h"

class CPrintJob;
class CVexaPrintDaemon;
class CVexaUserClient;
class ISessionPrompts;

class CPrintJobFlow {
 public:
  // The plug-in gives up on EndDoc after a fixed 90 s; the wait stays well inside.
  static constexpr uint32_t kMaxEndDocWaitMs = 60000;

  struct Hooks {
    CVexaUserClient& client;                        // the session's own client
    ISessionPrompts& prompts;
    std::function<ServerAddress()> server;          // where a job's own client connects
    std::function<void(const JobOutcome&)> ended;   // after the outcome is logged and told (any session thread)
    std::function<void()> outboxChanged = {};       // any session thread
    CJobOutbox* outbox = nullptr;                   // used when options.on; recovered before Start
    OutboxOptions options = {};
  };

  explicit CPrintJobFlow(Hooks hooks);
  ~CPrintJobFlow();
  CPrintJobFlow(const CPrintJobFlow&) = delete;
  CPrintJobFlow& operator=(const CPrintJobFlow&) = delete;

  void Bind(CVexaPrintDaemon& server);   // the three job delegates and the user-name source
  // Starts the sender; what the outbox holds is sent once a client is logged in.
  void Start();
  // Makes a waiting handler answer at once, cancels the upload in progress
  // (its job stays kept) and stops the sender; a print-time login gives up
  // at its next step. Idempotent.
  void Shutdown();

  // The handlers; 1 always for the first two.
  int OnStartDoc(CPrintJob& job);
  int OnStartPage(CPrintJob& job);
  EndDocAnswer OnEndDoc(CPrintJob& job);

  // Something may be sent now (a login, a reconnection's re-login).
  void Kick();
  // Sends the job (empty id: every job) now: a refused one becomes waiting
  // again and a pause ends. Needs a logged-in session.
  OutboxResult Send(const std::string& id);
  // Deletes a kept job (not while it is being sent); its outcome is discarded (why).
  OutboxResult Delete(const std::string& id, const std::string& why);

  // The local id of a job: its package's file name without the folder.
  static std::string JobId(const CPrintJob& job);

 private:
  enum class LoginResult { kLoggedIn, kCancelled, kUnreachable, kStopped };
  // What one upload attempt of a kept job came to.
  enum class Attempt { kUploaded, kRefused, kFailed, kStopped, kDamaged };
  struct AttemptResult {
    Attempt attempt = Attempt::kFailed;
    int32_t serverJobId = 0;
    CommandResult result;
    std::string reason;
  };
  struct Pending;  // a job whose EndDoc waits for its upload

  LoginResult LogIn(CVexaUserClient& client, const std::string& document);
  EndDocAnswer EndWithOutbox(CPrintJob& job, JobOutcome& outcome);
  EndDocAnswer EndWithoutOutbox(CPrintJob& job, JobOutcome& outcome);
  void AskLoginForOutbox(const std::string& document);
  void SenderLoop();
  // Sends what is due with client, in order; false when the link failed.
  bool Drain(CVexaUserClient& client);
  AttemptResult SendOne(CVexaUserClient& client, const OutboxRecord& record);
  void Settle(const OutboxRecord& record, const AttemptResult& result);
  bool IsDue(const OutboxEntry& entry, uint64_t now) const;
  void Finish(const JobOutcome& outcome, std::optional<SessionNotice::Kind> notice);
  void Changed();
  void Checkpoint(const char* step);

  Hooks m_hooks;
  CJobOutbox* Outbox() const { return m_hooks.options.on ? m_hooks.outbox : nullptr; }
  uint32_t WaitMs() const;

  std::atomic<bool> m_stopping{false};
  std::mutex m_sendLock;  // one upload at a time, whichever client carries it

  std::mutex m_lock;  // what follows
  std::condition_variable m_changed;
  bool m_kicked = false;
  bool m_loginAsked = false;                            // a print-time login is queued or shown
  std::map<std::string, uint64_t> m_retryAt;            // id -> tick when a paused job may go again
  std::map<std::string, uint32_t> m_failures;           // id -> failed attempts in a row
  std::map<std::string, std::shared_ptr<Pending>> m_pending;
  std::string m_sending;                                // the id being uploaded, empty when none
  std::set<std::string> m_deleting;                     // ids being deleted: not to be sent
  std::set<int32_t> m_claimed;                          // server jobs already counted for a kept job

  std::thread m_sender;
  std::unique_ptr<CTaskQueue> m_worker;  // the print-time login
};
