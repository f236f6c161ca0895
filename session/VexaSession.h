#pragma once
// CVexaSession: the daemon's session core, with or without a window. It
// owns the print pipe server (CVexaPrintDaemon), the client session to the
// print management server (CVexaUserClient) with its reconnection and the
// automatic login (update check, login, global options) after every
// connection, the job flow (CPrintJobFlow) and the lists the window shows (the
// data tables). It asks and tells the user through ISessionPrompts and
// raises its state changes to one ISessionObserver.
//
//   CVexaSession session(options, prompts);
//   session.SetObserver(&window);
//   session.SetServer({u"print.example", 10035, 5000});
//   if (!session.Start()) ...;                   // the pipe server
//   session.StartAutoLogin(savedAccount);        // optional
//   ...
//   for (const OutboxEntry& e : session.GetOutbox()) ...;   // kept jobs
//   session.SendOutbox();                        // send or retry them now
//   session.Stop();                              // before the prompts go
//
// Thread safety: Start, Stop, LoginWith, Logout, the list loads and
// AdoptList run on the owner's thread (the interface thread with a window);
// the tables are that thread's alone. LoadListAsync may be called from any
// thread; its done runs on the list worker. SetServer, the getters of state (IsLoggedIn,
// GetServer, GetUser, GetGlobalOptions), QueryJobs and the outbox's
// (GetOutbox, SendOutbox, DeleteOutboxJob) may be called from any thread. The automatic login runs on the session's worker; the
// job flow on the pipe server's worker; the observer is called on those
// threads and on the client's receive thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "intake/VexaPrintDaemon.h"
#include "protocol/CommandResult.h"
#include "protocol/SoftwareUpdate.h"
#include "protocol/VexaUserClient.h"
#include "records/Globaloption.h"
#include "records/JobFlow.h"
#include "records/Jobinfo.h"
#include "records/JobsStatis.h"
#include "records/Price.h"
#include "records/Terminfo.h"
#include "serialization/DataTable.h"
#include "session/JobOutbox.h"
#include "session/OutboxEntry.h"
#include "session/PrintJobFlow.h"
#include "session/ServerAddress.h"
#include "session/TaskQueue.h"
#include "settings/Sections.h"

class ISessionObserver;
class ISessionPrompts;

// One list fetched off the owner's thread into tables of its own, then
// taken over by the owner (CVexaSession::AdoptList) on its thread.
struct ListLoad {
  enum class Kind { kJobs, kTerminals, kPrices, kStatistics, kFlows };
  Kind kind = Kind::kJobs;
  int32_t arg = 0;      // docType, termId or flowType, as the synchronous loads take them
  uint64_t ticket = 0;  // the owner's count: a load superseded by a later one is skipped
  CommandResult result;
  CDataTable<CJobinfo> jobs;
  CDataTable<CTerminfo> terminals;
  CDataTable<CPrice> prices;
  CDataTable<CJobsStatis> statistics;
  CDataTable<CJobFlow> flows;
};

class CVexaSession {
 public:
  struct Options {
    std::u16string pipeName = u"\\\\.\\pipe\\VexaPrintDaemon";
    std::string packageFolder;  // empty: the pipe server's default
    std::string updateFolder;   // empty: the temporary folder
    uint16_t language = CVexaUserClient::kDefaultLanguage;
    OutboxOptions outbox;       // Network.Outbox and its bounds
  };

  CVexaSession(Options options, ISessionPrompts& prompts);
  ~CVexaSession();
  CVexaSession(const CVexaSession&) = delete;
  CVexaSession& operator=(const CVexaSession&) = delete;

  // Before Start; null: nobody observes.
  void SetObserver(ISessionObserver* observer) { m_observer = observer; }
  // Where to connect and the request time-out; applies from the next command.
  void SetServer(const ServerAddress& address);
  ServerAddress GetServer() const;

  // Recovers the outbox, binds the job flow and starts the pipe server and
  // the outbox's sender; false when the pipe server cannot start.
  bool Start();
  // Releases a job waiting for the prompts, stops the pipe server, the
  // automatic login and the connection. Idempotent.
  void Stop();

  // Keeps the link up and logs in with account after every connection.
  // False when the server's address does not resolve.
  bool StartAutoLogin(const CAccountSettings& account);
  // Connects when needed, logs in and reads the global options; on success
  // the link is kept up and account logs in again after a reconnection.
  // Not done: the link is dropped. announce: tell the observer (a login
  // its owner did not ask for itself).
  CommandResult LoginWith(const CAccountSettings& account, bool announce = false);
  // Ends the session with the server (no connection-lost notice);
  // announce: tell the observer.
  void Logout(bool announce = false);

  bool IsLoggedIn() { return m_client.IsLoggedIn(); }
  bool IsConnected() { return m_client.IsConnected(); }
  std::shared_ptr<const CUserinfo> GetUser() { return m_client.GetUser(); }
  CGlobaloption GetGlobalOptions() const;

  // The check for a newer client over client (the session's own when it is
  // logged in, or one of the caller's).
  UpdateResult CheckForUpdate(CVexaUserClient& client, IProgressBase& progress);

  // The lists, loaded into the tables below; a failed load leaves all of
  // them empty. docType 0 all documents, 1 waiting, 2 printed, 3 scanned,
  // 4 copied; flowType 2 print, 4 copy, 3 scan.
  CommandResult LoadJobs(int32_t docType);
  CommandResult LoadTerminals();
  CommandResult LoadPrices(int32_t termId);
  CommandResult LoadStatistics();
  CommandResult LoadFlows(int32_t flowType);
  void ClearLists();
  // The same loads on the session's list worker, so that the owner's thread
  // neither waits for the answer nor decodes it: done is called there with
  // the filled load, unless a load with a later ticket was asked for before
  // this one started. False once stopped.
  bool LoadListAsync(std::shared_ptr<ListLoad> load, std::function<void(std::shared_ptr<ListLoad>)> done);
  // On the owner's thread: the load's table replaces the session's (its
  // rows are swapped in, not copied); a failed load clears every list.
  void AdoptList(ListLoad& load);
  // The most rows of the kind's list an answer within the client's bound can
  // hold: the bound over the wire size of a row whose texts are all empty.
  // Real rows carry texts, so fewer of them fit; more never do.
  static uint64_t MaxRowsOf(ListLoad::Kind kind);
  const CDataTable<CJobinfo>& GetJobs() const { return m_jobs; }
  CDataTable<CJobinfo>& GetJobs() { return m_jobs; }
  const CDataTable<CTerminfo>& GetTerminals() const { return m_terminals; }
  const CDataTable<CPrice>& GetPrices() const { return m_prices; }
  const CDataTable<CJobsStatis>& GetStatistics() const { return m_statistics; }
  const CDataTable<CJobFlow>& GetFlows() const { return m_flows; }
  // The logged-in user's documents of docType into a table of the caller's
  // (any thread: the control interface).
  CommandResult QueryJobs(int32_t docType, CDataTable<CJobinfo>& output);

  // The kept jobs in arrival order (a snapshot).
  std::vector<OutboxEntry> GetOutbox() const;
  // Kept jobs that are to be sent (not refused by the server, not damaged).
  size_t CountJobsToSend() const;
  // Sends the job (empty: all of them) now, also one the server refused.
  OutboxResult SendOutbox(const std::string& id = {});
  // Deletes a kept job for good; why goes to the log.
  OutboxResult DeleteOutboxJob(const std::string& id, const std::string& why);

  CVexaUserClient& GetClient() { return m_client; }
  CVexaPrintDaemon& GetPipeServer() { return m_server; }

 private:
  CommandResult SendLogin(const CAccountSettings& account);
  void AutoLogin(uint64_t generation);
  void DropConnection();
  void ApplyTimeout();
  int OnConnected(void* sender, CTcpConnection* connection);
  int OnClosed(void* sender, CTcpConnection* connection);
  int OnPipeUnavailable(void* sender, CEventArgs* args);
  void JobEnded(const JobOutcome& outcome);
  void OutboxChanged();
  CommandResult KeptOrCleared(const CommandResult& result);
  void FetchList(ListLoad& load);

  Options m_options;
  ISessionPrompts& m_prompts;
  ISessionObserver* m_observer = nullptr;
  CVexaPrintDaemon m_server;
  CVexaUserClient m_client;
  CJobOutbox m_outbox;
  CPrintJobFlow m_jobFlow;

  mutable std::mutex m_lock;  // the address, the account and the options below
  ServerAddress m_address;
  std::optional<CAccountSettings> m_autoAccount;  // logs in after each connection
  CGlobaloption m_globalOptions;
  CRefusedUpdates m_refusedUpdates;  // offers not to fetch again

  std::atomic<bool> m_dropping{false};
  std::atomic<bool> m_stopped{false};
  std::atomic<uint64_t> m_generation{0};  // counts connections: a stale login does nothing
  bool m_started = false;

  CDataTable<CJobinfo> m_jobs;
  CDataTable<CTerminfo> m_terminals;
  CDataTable<CPrice> m_prices;
  CDataTable<CJobsStatis> m_statistics;
  CDataTable<CJobFlow> m_flows;

  CTaskQueue m_worker;  // last: stopped before the members it uses go
  // Apart from the login's worker: a long list must not hold up a login.
  CTaskQueue m_listWorker;
  std::atomic<uint64_t> m_latestList{0};
};
