/*
 * Carries a caught signal from the pipe into the Qt loop: the notifier set up by Watch wakes
 * OnReadable, which takes a signal and hands it to the stored callback.
 */
#include "host/QuitOnSignals.h"

#include <QSocketNotifier>

#include "platform/SystemLog.h"

namespace host {

CQuitOnSignals::CQuitOnSignals() {
  if (!m_signals.IsActive() && !m_signals.Why().empty()) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, m_signals.Why());
  }
}

// The notifier goes before m_signals, whose descriptor it watches.
CQuitOnSignals::~CQuitOnSignals() { m_notifier.reset(); }

void CQuitOnSignals::Watch(std::function<void(int)> quit) {
  if (!m_signals.IsActive()) return;
  m_quit = std::move(quit);
  // Level-triggered: bytes written before now wake the loop at its start.
  m_notifier = std::make_unique<QSocketNotifier>(m_signals.ReadFd(), QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
}

void CQuitOnSignals::OnReadable() {
  const int signal = m_signals.TakeSignal();
  if (signal != 0 && m_quit) m_quit(signal);
}

}  // namespace host
