/*
 * Keeps an instance of the program up for the user at the seat. The worker thread repeats
 * PollOnce, which checks session, account, instance address and throttle in turn before StartFor
 * forks a held child, places it in a scope and releases it. AwaitInstance then decides whether the
 * throttle records a success or a failure. The waits follow the thread's stop event, which lets
 * Stop join without a time limit.
 */
#include "host/SessionLauncher.h"

#include "host/ServiceTexts.h"
#include "platform/InstanceSocket.h"
#include "platform/SystemLog.h"
#include "platform/Tick.h"
#include "platform/system/HeldUserProcess.h"

namespace host {
namespace {

constexpr uint32_t kAwaitStepMs = 100;
constexpr char kJournalName[] = "VexaPrintDaemon";

std::string Uid(uid_t uid) { return "uid " + std::to_string(uid); }

}  // namespace

// m_accounts is built from m_options, not from the moved-from parameter, so m_options must stay
// declared before it.
CSessionLauncher::CSessionLauncher(LauncherOptions options)
    : m_options(std::move(options)), m_accounts(m_options.loginDefs, m_options.shells) {
  m_thread.SetStartDelegate(MakeDelegate(this, &CSessionLauncher::Routine));
}

// The thread uses the members, so it has to be joined before they are destroyed.
CSessionLauncher::~CSessionLauncher() { Stop(); }

bool CSessionLauncher::Start() {
  if (!m_options.scopes) {
    Report("systemd is not running: the per-user program is started in the service's own process group");
  }
  return m_thread.Start();
}

void CSessionLauncher::Stop() {
  m_thread.RequestStop();
  m_thread.Join(platform::kInfinite);
}

void CSessionLauncher::Report(const std::string& text) {
  if (m_options.report) {
    m_options.report(text);
  } else {
    platform::WriteSystemLog(platform::LogLevel::kWarning, text);
  }
}

// A changed text is reported again. PollOnce erases the entry once the condition has cleared, so
// the same trouble coming back is reported too.
void CSessionLauncher::ReportOnce(uid_t uid, const std::string& text) {
  std::string& last = m_lastReport[uid];
  if (last == text) return;
  last = text;
  Report(text);
}

pid_t CSessionLauncher::PollOnce() {
  // Comes before every return, so that programs that ended are collected even when nobody is at
  // the seat.
  platform::ReapChildren();
  if (!m_options.sessions) return 0;
  const std::optional<platform::ActiveSession> session = m_options.sessions->ActiveSeatSession();
  if (!session) return 0;  // nobody at the seat: try again later
  const uid_t uid = session->uid;
  const platform::AccountKind kind = m_accounts.Classify(uid);
  if (kind != platform::AccountKind::kLogin) {
    // Root at the seat would get a root copy of the program, whose system
    // mode would start a launcher of its own.
    ReportOnce(uid,
               "not starting the program for " + Uid(uid) + " at seat0: it is " + platform::DescribeAccountKind(kind));
    return 0;
  }
  const platform::InstanceSocket::Probe probe = platform::InstanceSocket::Check(m_options.instanceName, uid);
  switch (probe.state) {
    case platform::InstanceSocket::Probe::State::kRunning:
      // Also covers an instance that came up after AwaitInstance had given up: its failure is
      // cleared here.
      m_throttle.Succeeded(uid);
      m_lastReport.erase(uid);
      return 0;
    case platform::InstanceSocket::Probe::State::kSquatted:
      ReportOnce(uid, "the instance address of " + Uid(uid) + " is held by " +
                          Uid(static_cast<uid_t>(probe.listenerUid)) + "; not starting the program while it is");
      return 0;
    case platform::InstanceSocket::Probe::State::kBusy:
      ReportOnce(uid, "the instance address of " + Uid(uid) +
                          " is held by a listener that does not accept; not starting the program while it is");
      return 0;
    case platform::InstanceSocket::Probe::State::kAbsent:
      break;
  }
  m_lastReport.erase(uid);
  if (!m_throttle.MayStart(uid, platform::GetTickCount())) return 0;
  return StartFor(*session);
}

pid_t CSessionLauncher::StartFor(const platform::ActiveSession& session) {
  const uid_t uid = session.uid;
  // Recorded before the fork, so that failed attempts count towards the per-minute bound as well.
  m_throttle.Started(uid, platform::GetTickCount());
  std::vector<std::string> environment = session.environment;
  environment.push_back(std::string(kLaunchedByServiceVariable) + "=1");
  // The child is held until Release, which leaves time to place it in its scope before the program
  // runs.
  platform::HeldUserProcess child =
      platform::HeldUserProcess::Fork(m_options.executable, uid, environment, kJournalName);
  if (!child.IsStarted()) {
    m_throttle.Failed(uid, platform::GetTickCount());
    Report("cannot start the program for " + Uid(uid));
    return -1;
  }
  const pid_t pid = child.Pid();
  platform::Event& stop = m_thread.GetStopEvent();
  if (m_options.scopes) {
    platform::ScopeRequest request;
    request.pid = pid;
    // For uid 1000 and pid 4242 this is vexa-client-1000-4242.scope in user-1000.slice; the pid
    // tells a user's successive starts apart.
    request.unitName = "vexa-client-" + std::to_string(uid) + "-" + std::to_string(pid) + ".scope";
    request.slice = "user-" + std::to_string(uid) + ".slice";
    request.description = std::string(ServiceString(kIdsProductTitle)) + " (" + Uid(uid) + ")";
    const platform::ScopeResult placed = m_options.scopes->StartScope(request, stop, m_options.scopeWaitMs);
    if (placed.outcome != platform::ScopeOutcome::kPlaced) {
      child.Abandon();
      // A stop during the wait is no fault of the program: no back-off and no report.
      if (placed.outcome == platform::ScopeOutcome::kStopped) return 0;
      m_throttle.Failed(uid, platform::GetTickCount());
      Report("not starting the program for " + Uid(uid) + ": no scope of its own (" + placed.error + ")");
      return -1;
    }
  }
  if (!child.Release()) {
    m_throttle.Failed(uid, platform::GetTickCount());
    Report("the program started for " + Uid(uid) + " ended before it ran");
    return -1;
  }
  if (AwaitInstance(pid, uid)) {
    m_throttle.Succeeded(uid);
  } else if (!stop.IsSignalled()) {
    // Read before Failed, because CurrentBackoffMs already counts one failure ahead: the first
    // failure reports 10 s, while reading afterwards would give 20 s.
    const uint32_t wait = m_throttle.CurrentBackoffMs(uid);
    m_throttle.Failed(uid, platform::GetTickCount());
    Report("the program started for " + Uid(uid) + " (pid " + std::to_string(pid) +
           ") did not bring its instance up; the next start waits " + std::to_string(wait / 1000) + " s");
  }
  return pid;
}

bool CSessionLauncher::AwaitInstance(pid_t child, uid_t uid) {
  platform::Event& stop = m_thread.GetStopEvent();
  // Counts steps, not measured time: 10000 ms makes up to 100 checks.
  for (uint32_t waited = 0; waited < m_options.startWaitMs; waited += kAwaitStepMs) {
    if (platform::InstanceSocket::Exists(m_options.instanceName, uid)) return true;
    // The socket may have appeared between the check above and the child's end, so it is looked up
    // once more.
    if (!platform::ChildRuns(child)) return platform::InstanceSocket::Exists(m_options.instanceName, uid);
    if (stop.Wait(kAwaitStepMs)) return false;
  }
  return false;
}

uint32_t CSessionLauncher::Routine(CThreading* thread) {
  platform::Event& stop = thread->GetStopEvent();
  while (!stop.IsSignalled()) {
    PollOnce();
    // Serves as the pause between polls and ends at once on a stop.
    if (stop.Wait(m_options.pollMs)) break;
  }
  return 0;
}

}  // namespace host
