#pragma once
// COptionsSheet: the modal options sheet (caption string 129) with its
// three pages, which read the settings when made and write straight into
// them when applied:
//   CNetworkPage (201): server address, port, time-out (read-only where
//     the machine-wide settings lock them);
//   CUIPage (202): tray notices while printing, the interface language
//     (Chinese 2052, English 1033; a language outside the list selects
//     nothing and is stored as -1, which starts with the built-in texts);
//   CLoggingPage (203): the event log's length.
// OK applies every page; a field that does not hold a number shows an
// error tip there and keeps the sheet open on that page.
//
//   COptionsSheet sheet(GetSettings(), mainWindow);
//   sheet.DoModal();
//
// Only the members a page shows are assigned, one by one: another thread
// may be reading other members of the same section (the update check reads
// the publisher certificate) meanwhile.
// Thread safety: interface thread only.
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/InfoTipCtrl.h"

class CSettings;
class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTabWidget;

class COptionsPage {
 public:
  virtual ~COptionsPage() = default;
  // Builds the page into parent; false when its resource is unusable.
  virtual bool Create(QWidget* parent) = 0;
  // Writes the page into the settings; false (tip at the field) when a
  // field does not hold what it must.
  virtual bool OnApply() = 0;
  QWidget* Widget() const { return m_widget; }
  bool IsModified() const { return m_modified; }
  const CInfoTipCtrl* Tip() const { return m_tip.get(); }

 protected:
  explicit COptionsPage(CSettings& settings) : m_settings(settings) {}
  bool Load(uint32_t id, QWidget* parent);
  void SetModified() { m_modified = true; }
  // Notes the field that failed; the sheet shows the tip once its page shows.
  void ShowError(QWidget* field, uint32_t textId);
  void ShowPendingError();

  CSettings& m_settings;
  // Owned by the sheet's tabs once added; until then by m_owned.
  std::unique_ptr<QWidget> m_owned;
  QPointer<QWidget> m_widget;
  // A child of the page's widget, so it goes before the sheet's window.
  std::unique_ptr<CInfoTipCtrl> m_tip;
  bool m_modified = false;
  QPointer<QWidget> m_errorField;
  uint32_t m_errorText = 0;
  friend class COptionsSheet;
};

class CNetworkPage final : public COptionsPage {
 public:
  static constexpr uint32_t kDialogId = 201;
  static constexpr uint32_t kMaxPort = 65535;
  explicit CNetworkPage(CSettings& settings) : COptionsPage(settings) {}
  bool Create(QWidget* parent) override;
  bool OnApply() override;
  QLineEdit* Address() const { return m_address; }
  QLineEdit* Port() const { return m_port; }
  QLineEdit* Timeout() const { return m_timeout; }

 private:
  QLineEdit* m_address = nullptr;
  QLineEdit* m_port = nullptr;
  QLineEdit* m_timeout = nullptr;
};

class CUIPage final : public COptionsPage {
 public:
  static constexpr uint32_t kDialogId = 202;
  static constexpr uint32_t kNoLanguage = 0xFFFFFFFFu;  // -1
  explicit CUIPage(CSettings& settings) : COptionsPage(settings) {}
  bool Create(QWidget* parent) override;
  bool OnApply() override;
  QCheckBox* ShowTip() const { return m_showTip; }
  QListWidget* Languages() const { return m_languages; }

 private:
  QCheckBox* m_showTip = nullptr;
  QListWidget* m_languages = nullptr;
};

class CLoggingPage final : public COptionsPage {
 public:
  static constexpr uint32_t kDialogId = 203;
  explicit CLoggingPage(CSettings& settings) : COptionsPage(settings) {}
  bool Create(QWidget* parent) override;
  bool OnApply() override;
  QSpinBox* MaxHistory() const { return m_history; }

 private:
  QSpinBox* m_history = nullptr;
};

class COptionsSheet {
 public:
  static constexpr uint32_t kCaption = 129;

  COptionsSheet(CSettings& settings, QWidget* owner = nullptr);
  ~COptionsSheet();
  COptionsSheet(const COptionsSheet&) = delete;
  COptionsSheet& operator=(const COptionsSheet&) = delete;

  bool Create();
  int DoModal();
  // OK: applies every page; closes when all took their fields.
  void OnOK();
  // Apply: the same without closing.
  bool Apply();

  QDialog* Dialog() const { return m_dialog.get(); }
  QTabWidget* Tabs() const { return m_tabs; }
  QDialogButtonBox* Buttons() const { return m_buttons; }
  CNetworkPage& Network() { return m_network; }
  CUIPage& Interface() { return m_ui; }
  CLoggingPage& Logging() { return m_logging; }

 private:
  void UpdateApplyButton();

  QPointer<QWidget> m_owner;
  // Before the pages: they (and their tips) go first, the window after.
  std::unique_ptr<QDialog> m_dialog;
  CNetworkPage m_network;
  CUIPage m_ui;
  CLoggingPage m_logging;
  QTabWidget* m_tabs = nullptr;
  QDialogButtonBox* m_buttons = nullptr;
};
