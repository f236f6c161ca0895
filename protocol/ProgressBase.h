#pragma once
// IProgressBase: how a blocking server request reports progress and learns
// that the user cancelled. The progress dialog and the upload reporter
// implement it; GetNullProgress() is the shared instance without a window
// for requests that show nothing (its cancel flag stays 0).
//
//   if (progress.IsCancelled()) return response::kCancelled;
//   progress.SetPos(static_cast<int>(done * 100 / size));
//
// Thread safety: an implementation is driven by the thread that issued the
// request; SetCancelled may come from another thread (a Cancel button).
#include <atomic>
#include <string>

class IProgressBase {
 public:
  virtual ~IProgressBase() = default;
  virtual void SetRange(int lower, int upper) = 0;
  virtual int SetPos(int value) = 0;
  virtual void Step() = 0;
  virtual int GetPos() = 0;
  virtual bool SetText(const std::u16string& text) = 0;
  virtual int IsCancelled() = 0;
  virtual int SetCancelled(int value) = 0;
  virtual bool SetMarquee(bool on, int intervalMs) = 0;
};

// Stores what it is told and shows nothing. Derive to show something.
// The numbers are atomic, so that one instance may serve several threads.
class CProgressBase : public IProgressBase {
 public:
  void SetRange(int lower, int upper) override {
    m_lower.store(lower);
    m_upper.store(upper);
  }
  int SetPos(int value) override { return m_pos.exchange(value); }
  void Step() override { m_pos.fetch_add(1); }
  int GetPos() override { return m_pos.load(); }
  bool SetText(const std::u16string& text) override;
  int IsCancelled() override { return m_cancelled.load(); }
  int SetCancelled(int value) override { return m_cancelled.exchange(value); }
  bool SetMarquee(bool on, int /*intervalMs*/) override {
    m_marquee = on;
    return true;
  }

  int GetLower() const { return m_lower.load(); }
  int GetUpper() const { return m_upper.load(); }
  bool IsMarquee() const { return m_marquee.load(); }
  // The last text; for the thread that drives the object.
  std::u16string GetText() const { return m_text; }

 private:
  std::atomic<int> m_lower{0};
  std::atomic<int> m_upper{100};
  std::atomic<int> m_pos{0};
  std::atomic<int> m_cancelled{0};
  std::atomic<bool> m_marquee{false};
  std::u16string m_text;
};

// The shared progress object of requests without visible progress. Its
// cancel flag cannot be set.
IProgressBase& GetNullProgress();
