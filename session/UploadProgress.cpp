/*
 * Thins out upload progress into reports by percent and elapsed time.
 */
#include "session/UploadProgress.h"

#include "platform/Tick.h"

CUploadProgress::CUploadProgress(Report report, const std::atomic<bool>* cancelled, Tick tick)
    : m_report(std::move(report)),
      m_cancelled(cancelled),
      m_tick(tick ? std::move(tick) : Tick(&platform::GetTickCount)),
      m_lastReport(m_tick()) {}

int CUploadProgress::SetPos(int percent) {
  const uint32_t now = m_tick();
  // The unsigned difference survives a wrap of the clock: from 0xFFFFFF00 to 0x00000100 is 512 ms,
  // which is over 500.
  if (!m_reported || percent != GetPos() || now - m_lastReport > kRepeatAfterMs) {
    m_reported = true;
    m_lastReport = now;
    if (m_report) m_report(percent);
  }
  return CProgressBase::SetPos(percent);
}
