#pragma once
// Task dialogs: the questions and messages of the program, on QMessageBox.
// Title string 128, a main instruction, OK or YES and NO, a warning or
// information icon, placed on its owner, optionally a verification check
// box ("do not remind me again").
//
//   CTaskDialogConfig config;
//   config.mainInstruction = res.String(137);
//   config.buttons = CTaskDialogConfig::kYesNo;
//   if (ShowTaskDialog(config) == kIdYes) ...
//
// Thread safety: interface thread; runs a modal loop.
#include <QString>

#include <cstdint>

class QWidget;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

struct CTaskDialogConfig {
  enum Buttons { kOk, kYesNo };
  enum Icon { kWarning, kInformation };
  uint32_t titleId = 128;
  QString mainInstruction;
  Buttons buttons = kOk;
  Icon icon = kWarning;
  // Null: no owner (centred on the screen).
  QWidget* owner = nullptr;
  // Empty: no check box.
  QString verificationText;
};

// The pressed button (kIdOk, kIdYes, kIdNo; kIdCancel when closed
// otherwise); *verified receives the check box's state.
int ShowTaskDialog(const CTaskDialogConfig& config, bool* verified = nullptr);
