#include "grid/VexaPrintDaemonView.h"

CVexaPrintDaemonView::CVexaPrintDaemonView(QWidget* parent) : CGridViewImpl(parent) {
  // The main window opens its grid menu on this request.
  setContextMenuPolicy(Qt::CustomContextMenu);
  // A new user sees whole values, not the layouts' fixed widths.
  SetAutoFit(true);
}
