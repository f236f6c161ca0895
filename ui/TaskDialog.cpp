/*
 * Builds a modal message box from the config, waits for it to end, and translates the pressed
 * button into the program's own ids.
 */
#include "ui/TaskDialog.h"

#include <QCheckBox>
#include <QMessageBox>

#include "resources/ResourceInstance.h"

int ShowTaskDialog(const CTaskDialogConfig& config, bool* verified) {
  QMessageBox box(config.owner ? config.owner->window() : nullptr);
  box.setWindowTitle(GetResourceInstance().String(config.titleId));
  box.setText(config.mainInstruction);
  box.setIcon(config.icon == CTaskDialogConfig::kWarning ? QMessageBox::Warning : QMessageBox::Information);
  if (config.buttons == CTaskDialogConfig::kYesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Enter therefore answers Yes.
    box.setDefaultButton(QMessageBox::Yes);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  if (!config.verificationText.isEmpty()) box.setCheckBox(new QCheckBox(config.verificationText, &box));
  box.exec();
  // Without a check box the pointer is null, so *verified becomes false instead of keeping the
  // caller's value.
  if (verified) *verified = box.checkBox() && box.checkBox()->isChecked();
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok:
      return kIdOk;
    case QMessageBox::Yes:
      return kIdYes;
    case QMessageBox::No:
      return kIdNo;
    default:
      return kIdCancel;
  }
}
