#pragma once
// Loads a dialog of the resource instance with the program's own controls
// (CBannerCtrl) available to its .ui. The dialog is owned by the caller and
// must not outlive parent.
//
//   std::unique_ptr<QDialog> dlg = LoadDialog(101, owner);
//
// Thread safety: interface thread only.
#include <QDialog>

#include <cstdint>
#include <memory>

std::unique_ptr<QDialog> LoadDialog(uint32_t id, QWidget* parent);
// The same for any widget resource (the pages of a property sheet).
std::unique_ptr<QWidget> LoadResourceWidget(uint32_t id, QWidget* parent);
