#include "host/SessionLauncher.h"

#include "platform/InstanceSocket.h"

namespace host {
namespace {
constexpr uint32_t kAwaitStepMs = 100;
}  // namespace

CSessionLauncher::CSessionLauncher(LauncherOptions options) : m_options(std::move(options)) {
  m_thread.SetStartDelegate(MakeDelegate(this, &CSessionLauncher::Routine));
}

CSessionLauncher::~CSessionLauncher() { Stop(); }

bool CSessionLauncher::Start() { return m_thread.Start(); }

void CSessionLauncher::Stop() {
  m_thread.RequestStop();
  m_thread.Join(platform::kInfinite);
}

pid_t CSessionLauncher::PollOnce() {
  platform::ReapChildren();
  if (!m_options.sessions) return 0;
  const std::optional<platform::ActiveSession> session = m_options.sessions->ActiveSeatSession();
  if (!session) return 0;  // nobody at the seat: try again later
  if (platform::InstanceSocket::Exists(m_options.instanceName, session->uid)) return 0;
  const pid_t child = platform::StartProcessAsUser(m_options.executable, session->uid, session->environment);
  if (child <= 0) return -1;  // retried at the next poll
  AwaitInstance(child, session->uid);
  return child;
}

void CSessionLauncher::AwaitInstance(pid_t child, uid_t uid) {
  platform::Event& stop = m_thread.GetStopEvent();
  for (uint32_t waited = 0; waited < m_options.startWaitMs; waited += kAwaitStepMs) {
    if (platform::InstanceSocket::Exists(m_options.instanceName, uid)) return;
    if (!platform::ChildRuns(child)) return;
    if (stop.Wait(kAwaitStepMs)) return;
  }
}

uint32_t CSessionLauncher::Routine(CThreading* thread) {
  platform::Event& stop = thread->GetStopEvent();
  while (!stop.IsSignalled()) {
    PollOnce();
    if (stop.Wait(m_options.pollMs)) break;
  }
  return 0;
}

}  // namespace host
