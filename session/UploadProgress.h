#pragma once
// CUploadProgress: the upload's progress reporter: one report per new
// percent, and the same percent again once more than 500 ms have passed
// since the last report. The first position set is always a report.
// Nothing else shows; it is cancelled only when the program shuts down.
//
// Thread safety: used by the one thread that uploads; the cancel flag may
// be set from any thread.
#include <atomic>
#include <cstdint>
#include <functional>

#include "protocol/ProgressBase.h"

class CUploadProgress final : public CProgressBase {
 public:
  static constexpr uint32_t kRepeatAfterMs = 500;
  using Report = std::function<void(int percent)>;
  using Tick = std::function<uint32_t()>;

  // tick: the millisecond clock (default the platform's tick count).
  CUploadProgress(Report report, const std::atomic<bool>* cancelled, Tick tick = {});

  int SetPos(int percent) override;
  int IsCancelled() override { return m_cancelled && m_cancelled->load() ? 1 : 0; }

 private:
  Report m_report;
  const std::atomic<bool>* m_cancelled;
  Tick m_tick;
  uint32_t m_lastReport;
  bool m_reported = false;
};
