/*
 * Ties one client link, the print pipe server, the outbox and the job flow into a session. A new
 * connection raises OnConnected, which posts AutoLogin to m_worker; a successful login, there or
 * in LoginWith, kicks the job flow so that kept jobs are sent. Lists are loaded straight into the
 * session's tables, or on m_listWorker, where FetchList fills a ListLoad that AdoptList later
 * swaps in. m_lock guards the address, the automatic account and the global options, and is
 * released before the client or the observer is called. Stop takes effect once and shuts the parts
 * down in a fixed order.
 */
#include "session/VexaSession.h"

#include "intake/NamedPipeServerImpl.h"
#include "platform/FileAccess.h"
#include "platform/SystemLog.h"
#include "protocol/PendingRequestTable.h"
#include "serialization/OstreamOnPacket.h"
#include "serialization/Packet.h"
#include "session/SessionObserver.h"
#include "session/SessionPrompts.h"

namespace {

std::string OutboxFolderOf(const OutboxOptions& options) {
  return options.folder.empty() ? CJobOutbox::DefaultFolder() : options.folder;
}

}  // namespace

// The first initializer moves from options, so everything after it must read m_options.
CVexaSession::CVexaSession(Options options, ISessionPrompts& prompts)
    : m_options(std::move(options)),
      m_prompts(prompts),
      m_outbox(OutboxFolderOf(m_options.outbox), m_options.outbox.limits, {}, m_options.outbox.checkpoint),
      m_jobFlow({m_client, m_prompts, [this] { return GetServer(); },
                 [this](const JobOutcome& outcome) { JobEnded(outcome); }, [this] { OutboxChanged(); }, &m_outbox,
                 m_options.outbox}) {
  m_client.SetLanguage(m_options.language);
  m_client.Connected.Add(MakeDelegate(this, &CVexaSession::OnConnected));
  m_client.Closed.Add(MakeDelegate(this, &CVexaSession::OnClosed));
}

// Stop runs before the delegates are removed, so a Closed raised by its hang-up still arrives and
// is ignored there.
CVexaSession::~CVexaSession() {
  Stop();
  m_client.Connected.Remove(MakeDelegate(this, &CVexaSession::OnConnected));
  m_client.Closed.Remove(MakeDelegate(this, &CVexaSession::OnClosed));
}

void CVexaSession::SetServer(const ServerAddress& address) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_address = address;
  }
  // Called after the lock is released, because ApplyTimeout takes m_lock again through GetServer
  // and a std::mutex cannot be locked twice by one thread.
  ApplyTimeout();
}

ServerAddress CVexaSession::GetServer() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_address;
}

CGlobaloption CVexaSession::GetGlobalOptions() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_globalOptions;
}

void CVexaSession::ApplyTimeout() {
  const uint32_t timeout = GetServer().timeoutMs;
  if (timeout > 0) m_client.SetTimeout(timeout);
}

bool CVexaSession::Start() {
  // Before the first job can arrive: what an earlier run kept is listed,
  // what it left half written is cleaned up.
  if (m_options.outbox.on) {
    std::string why;
    // A failed recovery is only logged; the pipe server is started all the same.
    if (!m_outbox.Recover(why)) {
      platform::WriteSystemLog(platform::LogLevel::kError, "the outbox cannot be used: " + why);
    }
  }
  // The handlers are bound before the server starts, so the first job finds them in place.
  m_jobFlow.Bind(m_server);
  m_server.PipeUnavailable.Add(MakeDelegate(this, &CVexaSession::OnPipeUnavailable));
  if (!m_options.packageFolder.empty()) m_server.SetPackageFolder(m_options.packageFolder);
  // On failure m_started stays false, so Stop leaves the pipe server alone, and the sender is
  // never started.
  if (!m_server.Start(m_options.pipeName)) {
    platform::WriteSystemLog(platform::LogLevel::kError, "the print pipe server could not start");
    m_server.PipeUnavailable.Remove(MakeDelegate(this, &CVexaSession::OnPipeUnavailable));
    return false;
  }
  m_started = true;
  m_jobFlow.Start();
  return true;
}

void CVexaSession::Stop() {
  if (m_stopped.exchange(true)) return;
  // A handler waiting for the prompts gives up first, or the pipe server
  // would wait for it for ever.
  m_jobFlow.Shutdown();
  if (m_started) {
    m_server.Stop();
    m_server.PipeUnavailable.Remove(MakeDelegate(this, &CVexaSession::OnPipeUnavailable));
  }
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // With the account gone, a connection made during the shutdown posts no new login.
    m_autoAccount.reset();
  }
  m_worker.Stop();
  // Set only after the worker has ended: an AutoLogin still running there could call
  // DropConnection, which sets the flag back to false.
  m_dropping = true;
  m_client.StopReconnect();
  m_client.Disconnect();
  // After the hang-up, which ends a list's wait at once.
  m_listWorker.Stop();
}

bool CVexaSession::StartAutoLogin(const CAccountSettings& account) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Stored before the reconnection starts, since OnConnected may fire at once and does nothing
    // without an account.
    m_autoAccount = account;
  }
  ApplyTimeout();
  const ServerAddress address = GetServer();
  if (!m_client.StartReconnect(address.host, address.port)) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, "the server address in the settings does not resolve");
    return false;
  }
  return true;
}

// Success takes two answers: the login and the global options. If the second fails, its result is
// returned although the server accepted the login, so callers must treat the session as not logged
// in. The options are replaced only when both succeeded.
CommandResult CVexaSession::SendLogin(const CAccountSettings& account) {
  CUserinfo user;
  const CommandResult login =
      m_client.Login(CVexaUserClient::MakeLoginRequest(account.AccType, account.ID, account.Password), user);
  if (!login) return login;
  // Without the server's options the session is of no use.
  CGlobaloption options;
  const CommandResult read = m_client.QueryGlobalOptions(options, GetNullProgress());
  if (!read) return read;
  std::lock_guard<std::mutex> hold(m_lock);
  m_globalOptions = options;
  return login;
}

CommandResult CVexaSession::LoginWith(const CAccountSettings& account, bool announce) {
  const ServerAddress address = GetServer();
  // An existing connection is reused. When none can be made, the reconnection is stopped too, so
  // no retry goes on behind the caller's back.
  if (!m_client.IsConnected() && !m_client.Connect(address.host, address.port)) {
    m_client.StopReconnect();
    m_client.Disconnect();
    return CommandResult::Local(CommandResult::Cause::kNotConnected);
  }
  ApplyTimeout();
  const CommandResult result = SendLogin(account);
  if (!result) {
    DropConnection();
    return result;
  }
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Kept only after the server accepted it, so a mistyped password is never used for later
    // reconnections.
    m_autoAccount = account;
  }
  m_client.StartReconnect(address.host, address.port);
  m_jobFlow.Kick();
  if (announce && m_observer) m_observer->OnLoggedIn();
  return result;
}

void CVexaSession::Logout(bool announce) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Cleared before the hang-up, so that a connection arriving in between does not log the user
    // in again.
    m_autoAccount.reset();
  }
  DropConnection();
  if (announce && m_observer) m_observer->OnLoggedOut();
}

void CVexaSession::DropConnection() {
  // Our own hang-up is no lost connection: Closed fires before Disconnect
  // returns, with this flag set.
  m_dropping = true;
  // The reconnection stops first; otherwise it could bring back the link that the next line ends.
  m_client.StopReconnect();
  m_client.Disconnect();
  m_dropping = false;
}

UpdateResult CVexaSession::CheckForUpdate(CVexaUserClient& client, IProgressBase& progress) {
  // An empty updateFolder means the platform's temporary folder.
  const std::string folder = m_options.updateFolder.empty() ? platform::TemporaryFolder() : m_options.updateFolder;
  // An offer refused once in this session is not fetched again.
  return ::CheckForUpdate(client, progress, folder, m_refusedUpdates);
}

int CVexaSession::OnConnected(void*, CTcpConnection*) {
  // The connecting thread (the reconnect thread, or a Connect of LoginWith,
  // which logs in itself): the automatic login runs on the worker, which
  // may stop the reconnect thread.
  const uint64_t generation = ++m_generation;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_autoAccount) return 0;
  }
  m_worker.Post([this, generation] { AutoLogin(generation); });
  return 0;
}

int CVexaSession::OnClosed(void*, CTcpConnection*) {
  if (m_dropping || m_stopped) return 0;
  if (m_observer) m_observer->OnConnectionLost();
  return 0;
}

// After each connection: the update check, then the login. A link that
// drops on the way leaves the reconnection running, and the next connection
// tries again; only the server's refusal ends it (silently).
void CVexaSession::AutoLogin(uint64_t generation) {
  // The task may have waited in the queue, so stop, generation and link are tested when it runs,
  // not when it was posted.
  if (m_stopped || generation != m_generation.load() || !m_client.IsConnected()) return;
  if (CheckForUpdate(m_client, GetNullProgress()) == UpdateResult::kStarted) {
    if (m_observer) m_observer->OnUpdateStarted();
    return;
  }
  std::optional<CAccountSettings> account;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Copied under the lock, so that the login itself runs without holding it.
    account = m_autoAccount;
  }
  // Tested again because the update check talks to the server, and meanwhile the user may have
  // logged out or the link may have been replaced.
  if (!account || m_stopped || generation != m_generation.load() || !m_client.IsConnected()) return;
  const CommandResult result = SendLogin(*account);
  if (result) {
    m_jobFlow.Kick();
    if (m_observer) m_observer->OnLoggedIn();
    return;
  }
  // A dropped link is not a refusal: the account is kept and the reconnection goes on, so the next
  // connection posts a new attempt.
  if (result.IsLinkFailure() || !m_client.IsConnected()) {
    platform::WriteSystemLog(platform::LogLevel::kInfo,
                             "the automatic login did not finish (" + result.Describe() + "); connecting again");
    return;
  }
  platform::WriteSystemLog(platform::LogLevel::kWarning,
                           "the automatic login was refused (" + result.Describe() + "); not trying again");
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // The refused account is forgotten before the hang-up, so no further connection repeats the
    // same login.
    m_autoAccount.reset();
  }
  DropConnection();
  if (m_observer) m_observer->OnLoginRefused(result);
}

int CVexaSession::OnPipeUnavailable(void*, CEventArgs* args) {
  std::string problem;
  // Arguments of another type leave the text empty; the observer is told in either case.
  if (auto* pipe = dynamic_cast<CPipeProblemEventArgs*>(args)) problem = pipe->problem;
  if (m_observer) m_observer->OnPipeProblem(problem);
  return 0;
}

void CVexaSession::JobEnded(const JobOutcome& outcome) {
  if (!m_observer) return;
  m_observer->OnJobOutcome(outcome);
  if (outcome.Uploaded()) m_observer->OnListsChanged();
}

void CVexaSession::OutboxChanged() {
  if (m_observer) m_observer->OnOutboxChanged();
}

std::vector<OutboxEntry> CVexaSession::GetOutbox() const {
  if (!m_options.outbox.on) return {};
  return m_outbox.List();
}

size_t CVexaSession::CountJobsToSend() const { return m_options.outbox.on ? m_outbox.CountToSend() : 0; }

OutboxResult CVexaSession::SendOutbox(const std::string& id) { return m_jobFlow.Send(id); }

OutboxResult CVexaSession::DeleteOutboxJob(const std::string& id, const std::string& why) {
  return m_jobFlow.Delete(id, why);
}

void CVexaSession::ClearLists() {
  m_jobs.Clear();
  m_terminals.Clear();
  m_prices.Clear();
  m_statistics.Clear();
  m_flows.Clear();
}

namespace {
// With nobody logged in the queries carry user id 0.
int32_t UserId(const std::shared_ptr<const CUserinfo>& user) { return user ? user->UserID : 0; }
}  // namespace

CommandResult CVexaSession::QueryJobs(int32_t docType, CDataTable<CJobinfo>& output) {
  CJobQuery query;
  query.UserID = UserId(m_client.GetUser());
  query.Doctype = docType;
  return m_client.QueryJobs(query, output, GetNullProgress());
}

// Rows of an answer that broke off are no list.
CommandResult CVexaSession::KeptOrCleared(const CommandResult& result) {
  // One failed load empties all five lists, not just the one being loaded.
  if (!result) ClearLists();
  return result;
}

CommandResult CVexaSession::LoadJobs(int32_t docType) { return KeptOrCleared(QueryJobs(docType, m_jobs)); }

CommandResult CVexaSession::LoadTerminals() {
  m_terminals.Clear();
  return KeptOrCleared(m_client.QueryTerminals(m_terminals, GetNullProgress()));
}

CommandResult CVexaSession::LoadPrices(int32_t termId) {
  // The shared pointer keeps this user record alive through the query, even if the client drops
  // its own.
  std::shared_ptr<const CUserinfo> user = m_client.GetUser();
  m_prices.Clear();
  return KeptOrCleared(m_client.QueryPrices(user ? user->FaretypeID : 0, termId, m_prices, GetNullProgress()));
}

CommandResult CVexaSession::LoadStatistics() {
  m_statistics.Clear();
  return KeptOrCleared(m_client.QueryStatistics(m_statistics, GetNullProgress()));
}

CommandResult CVexaSession::LoadFlows(int32_t flowType) {
  m_flows.Clear();
  return KeptOrCleared(m_client.QueryFlows(UserId(m_client.GetUser()), flowType, m_flows, GetNullProgress()));
}

// Returns false when nothing was queued, and done is then not called. It is also not called for a
// load overtaken by a later ticket: with 3 and 4 queued, the task for 3 sees 4 and ends without a
// query. Equal tickets do not displace each other.
bool CVexaSession::LoadListAsync(std::shared_ptr<ListLoad> load, std::function<void(std::shared_ptr<ListLoad>)> done) {
  if (!load || m_stopped) return false;
  // Later tickets win; a reload asked twice while one is in flight runs once more, not twice.
  uint64_t latest = m_latestList.load();
  // Raises m_latestList but never lowers it. A failed exchange reloads latest: with ticket 7 over
  // 5, if another thread stores 8 first, 7 > 8 is false and the loop ends with 8 kept.
  while (load->ticket > latest && !m_latestList.compare_exchange_weak(latest, load->ticket)) {
  }
  return m_listWorker.Post([this, load = std::move(load), done = std::move(done)] {
    if (load->ticket < m_latestList.load()) return;
    FetchList(*load);
    // Cancelled because superseded: the later load reports instead.
    if (load->ticket < m_latestList.load()) return;
    done(load);
  });
}

namespace {
// A list's wait gives up as soon as a later list is asked for, so that the
// newer one does not queue behind an answer nobody will look at.
class CSupersededProgress final : public CProgressBase {
 public:
  CSupersededProgress(const std::atomic<uint64_t>& latest, uint64_t ticket) : m_latest(latest), m_ticket(ticket) {}
  int IsCancelled() override { return m_ticket < m_latest.load() ? 1 : CProgressBase::IsCancelled(); }

 private:
  const std::atomic<uint64_t>& m_latest;
  const uint64_t m_ticket;
};
}  // namespace

// Runs on the list worker and writes only into load, so the lists in use stay untouched until
// AdoptList.
void CVexaSession::FetchList(ListLoad& load) {
  CSupersededProgress progress(m_latestList, load.ticket);
  std::shared_ptr<const CUserinfo> user = m_client.GetUser();
  switch (load.kind) {
    case ListLoad::Kind::kJobs: {
      CJobQuery query;
      query.UserID = UserId(user);
      query.Doctype = load.arg;
      load.result = m_client.QueryJobs(query, load.jobs, progress);
      break;
    }
    case ListLoad::Kind::kTerminals: load.result = m_client.QueryTerminals(load.terminals, progress); break;
    case ListLoad::Kind::kPrices:
      load.result = m_client.QueryPrices(user ? user->FaretypeID : 0, load.arg, load.prices, progress);
      break;
    case ListLoad::Kind::kStatistics: load.result = m_client.QueryStatistics(load.statistics, progress); break;
    case ListLoad::Kind::kFlows: load.result = m_client.QueryFlows(UserId(user), load.arg, load.flows, progress); break;
  }
}

// Swapping avoids copying the rows and leaves the previous ones in load. It takes no lock of its
// own, so it must not overlap other use of the lists.
void CVexaSession::AdoptList(ListLoad& load) {
  if (!load.result) {
    ClearLists();
    return;
  }
  switch (load.kind) {
    case ListLoad::Kind::kJobs: m_jobs.Swap(load.jobs); break;
    case ListLoad::Kind::kTerminals: m_terminals.Swap(load.terminals); break;
    case ListLoad::Kind::kPrices: m_prices.Swap(load.prices); break;
    case ListLoad::Kind::kStatistics: m_statistics.Swap(load.statistics); break;
    case ListLoad::Kind::kFlows: m_flows.Swap(load.flows); break;
  }
}

namespace {
// What one more empty row adds to an answer's body.
template <class R>
uint64_t EmptyRowBytes() {
  auto bodyOf = [](const CDataTable<R>& table) -> uint64_t {
    CDataBuffer packet;
    if (!BeginPacket(packet, 0)) return 0;
    COstreamOnPacket out(packet);
    // Counting starts after the packet's beginning, so only the body is measured.
    const uint64_t start = out.GetWrittenBytes();
    return WriteMembers(table, out) ? out.GetWrittenBytes() - start : 0;
  };
  CDataTable<R> table;
  const uint64_t none = bodyOf(table);
  table.Add(R{});
  const uint64_t one = bodyOf(table);
  // The difference cancels what an empty table writes anyway: if none is 4 and one is 44, a row
  // costs 40. A failed measurement ends as 0 instead of wrapping below zero.
  return one > none ? one - none : 0;
}

template <class R>
uint64_t MaxRows() {
  // Measured once for each row type, on first use. With 40 bytes a row and a body limit of 1000,
  // the result would be 25 rows; a row size of 0 gives 0 and avoids the division.
  static const uint64_t rowBytes = EmptyRowBytes<R>();
  return rowBytes ? CPendingRequestTable::kMaxBodyLength / rowBytes : 0;
}
}  // namespace

uint64_t CVexaSession::MaxRowsOf(ListLoad::Kind kind) {
  switch (kind) {
    case ListLoad::Kind::kJobs: return MaxRows<CJobinfo>();
    case ListLoad::Kind::kTerminals: return MaxRows<CTerminfo>();
    case ListLoad::Kind::kPrices: return MaxRows<CPrice>();
    case ListLoad::Kind::kStatistics: return MaxRows<CJobsStatis>();
    case ListLoad::Kind::kFlows: return MaxRows<CJobFlow>();
  }
  // Reached only by a value outside the enum.
  return 0;
}
