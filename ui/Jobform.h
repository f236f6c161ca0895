#pragma once
// CJobform: what the two job forms share. A form is a child widget that
// the main window shows as a tab; it displays one downloaded job package:
// the ticket's pages in a grid, an error line when the package could not
// be read. The form owns the package file and deletes it when it loads
// another package or goes.
//
//   auto form = CPrintJobform::Create(settings, tabs);
//   form->SetLog([&](const QString& line) { log.AddEntry(line); });
//   form->LoadPackage(path, progress);      // false: error shown and logged
//
// Thread safety: interface thread only.
#include <QLabel>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "grid/DataGridViewImpl.h"
#include "intake/JobPackageReader.h"
#include "protocol/ProgressBase.h"
#include "records/FixedPage.h"
#include "records/JobTicket.h"

class CSettings;

class CJobform : public QWidget {
  Q_OBJECT
 public:
  using LogFunction = std::function<void(const QString& line)>;
  // Strings of the error line.
  static constexpr uint32_t kPackageUnreadable = 255;
  static constexpr uint32_t kPageUnreadable = 252;
  static constexpr uint32_t kOpeningText = 163;

  ~CJobform() override;

  // The dialog number, which is also the key of the form's tab.
  uint32_t Kind() const { return m_dialogId; }
  void SetLog(LogFunction log) { m_log = std::move(log); }

  // Takes over the file at path (it is deleted when no longer shown, also
  // when it cannot be read). False when the package or its ticket cannot
  // be read: the form is then empty and shows the error.
  bool LoadPackage(const std::string& path, IProgressBase& progress);

  const CJobTicket& Ticket() const { return m_ticket; }
  const std::string& PackagePath() const { return m_path; }
  // The error line's text, empty while none shows.
  QString ErrorText() const;
  CDataGridViewCtrl<CFixedPage>& Grid() { return *m_grid; }

 protected:
  CJobform(uint32_t dialogId, uint32_t layoutId, CSettings& settings, QWidget* parent);
  // Loads the resource and places the grid; false when the resource lacks
  // a control the form needs.
  bool Build();
  virtual bool PlaceControls(QWidget& resource) = 0;
  virtual void OnPackageLoaded() {}
  void ShowError(uint32_t textId, const std::string& why);
  void ClearError();

  CSettings& m_settings;
  CJobPackageReader m_package;
  // Owned by the form's widget tree.
  CDataGridViewCtrl<CFixedPage>* m_grid = nullptr;

 private:
  void ClosePackage();
  void OnGridContextMenu(const QPoint& pos);

  uint32_t m_dialogId;
  uint32_t m_layoutId;
  LogFunction m_log;
  CJobTicket m_ticket;
  std::string m_path;
  QLabel* m_error = nullptr;
};

// Puts control where the loaded resource holds the placeholder widget of
// that name, under the same name; false when there is none.
bool ReplacePlaceholder(QWidget& resource, const char* name, QWidget* control);
