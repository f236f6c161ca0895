/*
 * Builds the form in two phases, construction and then Build, and carries the grid's view state
 * from the settings into the grid and back on destruction.
 */
#include "ui/CopyJobform.h"

#include "settings/Settings.h"

CCopyJobform::CCopyJobform(CSettings& settings, QWidget* parent)
    : CJobform(kDialogId, kLayoutId, settings, parent) {}

std::unique_ptr<CCopyJobform> CCopyJobform::Create(CSettings& settings, QWidget* parent) {
  std::unique_ptr<CCopyJobform> form(new CCopyJobform(settings, parent));
  if (!form->Build()) return nullptr;
  form->m_grid->ApplyViewState(settings.CopyJobformViewstate);
  return form;
}

CCopyJobform::~CCopyJobform() {
  // A form that Create drops after a failed Build also ends here, possibly without a grid.
  if (m_grid) m_grid->SaveViewState(m_settings.CopyJobformViewstate);
}

bool CCopyJobform::PlaceControls(QWidget& resource) { return ReplacePlaceholder(resource, "id1013", m_grid); }
