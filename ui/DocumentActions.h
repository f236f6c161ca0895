#pragma once
// CDocumentActions: what the action cells of the document lists do with a
// job held by the server: delete it, view its package in a job form, save
// its package to a file of the user's choice, print it again. The main
// window owns one and calls it from its grid's cell clicks.
//
//   CDocumentActions actions(client, this, GetSettings(), hooks);
//   switch (tag) { case 1: actions.Delete(row); break; case 2: actions.View(*row); break; ... }
//
// Every server command runs with a progress dialog over the owner.
// Thread safety: interface thread only.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "records/Jobinfo.h"
#include "serialization/DataTable.h"

class CJobform;
class CSettings;
class CVexaUserClient;

struct CDocumentActionHooks {
  // Reloads the current category (after a delete).
  std::function<void()> reload;
  // Repaints the grid's rows (a record changed in place).
  std::function<void()> redraw;
  // Opens the tab of that kind (204 print form, 207 copy form) or reuses
  // it, named after the document; the form, or null.
  std::function<CJobform*(uint32_t kind, const QString& docname)> openForm;
  // Asks where to save; empty: cancelled. Unset: the save-file dialog.
  std::function<QString(QWidget* owner, const QString& fileName)> askSavePath;
};

class CDocumentActions {
 public:
  static constexpr uint32_t kDownloadedFlag = 4;

  CDocumentActions(CVexaUserClient& client, QWidget* owner, CSettings& settings, CDocumentActionHooks hooks);

  // Asks first; true when the server deleted the job. The category is
  // reloaded whenever the question was answered YES.
  bool Delete(CDataRowRef<CJobinfo> job);
  // Downloads into a fresh private temporary file and shows it in the form
  // of the job's kind (print or waiting: 204, copy: 207); true when the
  // form shows it.
  bool View(const CJobinfo& job);
  // Downloads to the chosen file and marks the record downloaded.
  bool Save(CDataRowRef<CJobinfo> job);
  // Asks the server to print the job again; shows nothing.
  bool Reprint(const CJobinfo& job);

  // The save dialog's filters from a "name|pattern|name|pattern|" text.
  static QStringList SaveFilters(const QString& text);
  // The save-file dialog: default suffix, the filters, overwrite prompt.
  static QString AskSavePath(QWidget* owner, const QString& fileName);

 private:
  CVexaUserClient& m_client;
  QPointer<QWidget> m_owner;
  CSettings& m_settings;
  CDocumentActionHooks m_hooks;
};
