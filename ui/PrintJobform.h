#pragma once
// CPrintJobform (dialog 204): a printed or waiting job's pages, the page
// grid (layout 235) left of a splitter, the selected page's image right.
// The grid's view state and the splitter position are the PrintJobform
// settings, read when the form is made and stored when it goes.
//
//   std::unique_ptr<CPrintJobform> form = CPrintJobform::Create(settings, parent);
//   form->LoadPackage(path, progress);      // shows the first page
//
// Thread safety: interface thread only.
#include <QSplitter>

#include "ui/ImageViewCtrl.h"
#include "ui/Jobform.h"

class CPrintJobform final : public CJobform {
  Q_OBJECT
 public:
  static constexpr uint32_t kDialogId = 204;
  static constexpr uint32_t kLayoutId = 235;

  // Null when the dialog resource cannot be built.
  static std::unique_ptr<CPrintJobform> Create(CSettings& settings, QWidget* parent);
  ~CPrintJobform() override;

  // Shows page row of the ticket; false (error line, log) when it cannot
  // be read.
  bool ShowPage(int row);
  CImageViewCtrl& ImageView() { return *m_view; }
  QSplitter& Splitter() { return *m_splitter; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  CPrintJobform(CSettings& settings, QWidget* parent);
  bool PlaceControls(QWidget& resource) override;
  void OnPackageLoaded() override;
  int OnCurrentCellChanged(void* sender, GridViewCellEventArgs* args);

  QSplitter* m_splitter = nullptr;
  CImageViewCtrl* m_view = nullptr;
  bool m_splitterPlaced = false;
};
