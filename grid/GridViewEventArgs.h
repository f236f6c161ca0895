#pragma once
// The argument records of the grid's events: the value request raised for
// every painted cell, and the mouse and cell notifications.
//
//   bool OnCellValue(void* sender, GridViewCellValueEventArgs* args) {
//     args->SetText(u"报告.docx");
//     if (args->Column == kDeleteColumn) args->Image = 5;
//     return true;
//   }
//
// Thread safety: raised and answered on the interface thread only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <QColor>

#include "net/Delegate.h"
#include "net/EventArgs.h"
#include "serialization/Strings.h"

class GridViewCellValueEventArgs : public CEventArgs {
 public:
  static constexpr uint32_t kMaskAll = 63;
  // Characters the owner may hand back, the terminating NUL included.
  static constexpr size_t kTextCapacity = 4096;
  static constexpr int kNoImage = -2;
  // State flags.
  static constexpr uint32_t kSelected = 1;
  static constexpr uint32_t kPressed = 4;
  static constexpr uint32_t kCurrent = 8;
  static constexpr uint32_t kDisabled = 16;
  static constexpr uint32_t kNoContent = 32;

  int Row = 0;
  int Column = 0;
  uint32_t Mask = kMaskAll;
  CString Text;
  size_t TextCapacity = kTextCapacity;
  int Indent = 0;
  uint32_t State = 0;
  QColor TextColor;
  QColor BackColor;
  int Image = kNoImage;

  // Keeps at most TextCapacity - 1 characters, as the owner's buffer would.
  void SetText(std::u16string_view text) {
    Text.assign(text.substr(0, TextCapacity > 0 ? TextCapacity - 1 : 0));
  }
};

class GridViewCellMouseEventArgs : public CEventArgs {
 public:
  int Row = 0;
  int Column = 0;
  // Qt::MouseButtons and Qt::KeyboardModifiers of the event, as raw bits.
  uint32_t Buttons = 0;
  uint32_t Modifiers = 0;
  int X = 0;
  int Y = 0;
};

class GridViewCellEventArgs : public CEventArgs {
 public:
  int Row = 0;
  int Column = 0;
};

// Grid cell events, raised on the interface thread.
using GridViewCellEventHandler = Delegate<int(void* sender, GridViewCellEventArgs* args)>;
using GridViewCellValueEventHandler = Delegate<bool(void* sender, GridViewCellValueEventArgs* args)>;
using GridViewCellMouseEventHandler = Delegate<bool(void* sender, GridViewCellMouseEventArgs* args)>;
