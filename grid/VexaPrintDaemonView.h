#pragma once
// CVexaPrintDaemonView: the main window's grid. It holds no rows: every
// cell value comes from the main window through CellValueNeeded, which the
// window rebinds per category together with the layout.
//
//   CVexaPrintDaemonView view(splitter);
//   view.SetImageList(actionImages);            // bitmap 202
//   view.CellValueNeeded = MakeDelegate(this, &CMainFrame::OnJobCellValue);
//
// Its columns fit their content until the user sizes them.
// Thread safety: the interface thread.
#include "grid/GridViewImpl.h"

class CVexaPrintDaemonView final : public CGridViewImpl {
 public:
  explicit CVexaPrintDaemonView(QWidget* parent = nullptr);
};
