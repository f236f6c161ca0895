#pragma once
// COutboxView: the main window's "待上传" category. It shows the jobs the
// session keeps in the user's outbox (document, pages, when kept, attempts,
// state or reason) as rows of the window's grid and carries out the rows'
// actions: send now, delete (after a question) and view pages (a link to
// the kept package opens in the print job form, so the form's deleting its
// file never touches the kept job).
//
//   COutboxView outbox(session, window, {openForm, log});
//   grid.LoadLayoutText(COutboxView::LayoutText());   // columns from the string table
//   outbox.Reload();                                   // on every outbox change
//   grid.SetRowCount(outbox.RowCount());
//   outbox.CellValue(row, grid.GetColumns().Leaf(column), args);
//   outbox.OnAction(tag, row);                         // a click on an action cell
//
// The rows are a snapshot taken by Reload: an action names its job by id,
// so a job that went meanwhile is reported, never mistaken for another.
//
// Thread safety: interface thread only (the session's outbox calls it makes
// may be made from any thread).
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "grid/GridColumns.h"
#include "grid/GridViewEventArgs.h"
#include "session/OutboxEntry.h"

class CJobform;
class CVexaSession;
class QWidget;

class COutboxView {
 public:
  // Text ids.
  static constexpr uint32_t kCategoryText = 300;
  static constexpr uint32_t kDocumentColumn = 301;
  static constexpr uint32_t kPagesColumn = 302;
  static constexpr uint32_t kKeptColumn = 303;
  static constexpr uint32_t kAttemptsColumn = 304;
  static constexpr uint32_t kStateColumn = 305;
  static constexpr uint32_t kActionsGroup = 306;
  static constexpr uint32_t kSendAction = 307;
  static constexpr uint32_t kDeleteAction = 308;
  static constexpr uint32_t kViewAction = 309;
  static constexpr uint32_t kWaiting = 310;
  static constexpr uint32_t kSending = 311;
  static constexpr uint32_t kRetrying = 312;
  static constexpr uint32_t kRefused = 313;
  static constexpr uint32_t kDamaged = 314;
  static constexpr uint32_t kOld = 315;
  static constexpr uint32_t kDeleteQuestion = 316;
  static constexpr uint32_t kCannotSend = 324;
  static constexpr uint32_t kSendAfterLogin = 325;
  static constexpr uint32_t kCannotDelete = 326;
  static constexpr uint32_t kCannotView = 327;

  // Action tags of the layout's button columns (delete and view as in the
  // document categories).
  static constexpr int32_t kTagDelete = 1;
  static constexpr int32_t kTagView = 2;
  static constexpr int32_t kTagSend = 11;

  struct Hooks {
    // The print job form's tab, reused and renamed (null: none can be made).
    std::function<CJobform*(const QString& docname)> openForm;
    // One line for the event log.
    std::function<void(const QString& line)> log;
  };

  // packageFolder: where the links for viewing are made (empty: the
  // temporary folder).
  COutboxView(CVexaSession& session, QWidget* owner, std::string packageFolder, Hooks hooks);

  // The grid layout of the category; its texts come from the string table.
  static std::string LayoutText();

  void Reload();
  int RowCount() const { return static_cast<int>(m_entries.size()); }
  const std::vector<OutboxEntry>& Entries() const { return m_entries; }

  // The text (or the action's image) of one cell.
  bool CellValue(int row, const CGridColumn& leaf, GridViewCellValueEventArgs& args) const;
  // The state column's text of an entry.
  static QString StateText(const OutboxEntry& entry);

  // A click on an action cell; false when the tag is no action of this view.
  bool OnAction(int32_t tag, int row);
  // Each true when the request was made (the job is being sent, was deleted,
  // is shown); what went wrong is logged.
  bool SendNow(int row);
  bool Delete(int row);
  bool View(int row);

 private:
  const OutboxEntry* At(int row) const;

  CVexaSession& m_session;
  QWidget* m_owner;
  std::string m_packageFolder;
  Hooks m_hooks;
  std::vector<OutboxEntry> m_entries;
};
