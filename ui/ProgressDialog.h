#pragma once
// CProgressDialog: the small window with a text, a progress bar and a
// Cancel button shown while a server command runs on the interface thread.
// The owner (given, else the active window; always its top-level window) is
// disabled while the dialog lives and enabled again afterwards.
//
//   CProgressDialog progress(161, mainWindow);   // string id of the text
//   client.DeleteJob(id, progress);              // fails with 8388608 on Cancel
//
// Setting the text processes pending events, so the dialog repaints during
// a long synchronous operation. Cancel sets the flag with an atomic
// exchange; the waiting command polls it between its 100 ms steps.
//
// Thread safety: created, driven and destroyed on the interface thread;
// IsCancelled and SetCancelled may be called from any thread.
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/ProgressBase.h"

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

class CProgressDialog final : public IProgressBase {
 public:
  explicit CProgressDialog(uint32_t textId, QWidget* owner = nullptr);
  ~CProgressDialog() override;
  CProgressDialog(const CProgressDialog&) = delete;
  CProgressDialog& operator=(const CProgressDialog&) = delete;

  void SetRange(int lower, int upper) override;
  int SetPos(int value) override;
  void Step() override;
  int GetPos() override;
  bool SetText(const std::u16string& text) override;
  int IsCancelled() override { return m_cancelled.load(); }
  int SetCancelled(int value) override { return m_cancelled.exchange(value); }
  bool SetMarquee(bool on, int intervalMs) override;

  QWidget* Window() const;
  QPushButton* CancelButton() const { return m_cancel; }
  QWidget* Owner() const { return m_owner; }

 private:
  std::unique_ptr<QDialog> m_dialog;
  QLabel* m_text = nullptr;
  QProgressBar* m_bar = nullptr;
  QPushButton* m_cancel = nullptr;
  QPointer<QWidget> m_owner;
  bool m_reenableOwner = false;
  int m_lower = 0;
  int m_upper = 100;
  std::atomic<int> m_cancelled{0};
};
