#pragma once
// CMainFrameSettings: the main window's state across runs (placement, bar
// layout, log columns, the view states of the tree, reminders, splitters)
// and the small records it is made of. The interface fills it when the
// window closes and applies it when the window is created.
//
// Defaults: shown maximised (show command 10 with the normal position's
// left and top at INT32_MIN, meaning "let the system place it"), no bands,
// no tool bar commands, every log-view style bit set, reminders on.
// Thread safety: plain values, used on the interface thread.
#include <cstdint>
#include <limits>
#include <vector>

#include "serialization/Serializable.h"
#include "records/Geometry.h"
#include "settings/ViewPersistent.h"

// The window-placement structure without its length field.
class CWindowPlacement : public Serializable<CWindowPlacement> {
 public:
  uint32_t flags = 0;
  uint32_t showCmd = 10;
  CPoint ptMinPosition;
  CPoint ptMaxPosition;
  CRect rcNormalPosition = MakeNormalPosition();
  static CRect MakeNormalPosition() {
    CRect r;
    r.left = r.top = std::numeric_limits<int32_t>::min();
    return r;
  }
  VEXA_DECLARE_MEMBERS();
};

class CReBarBand : public Serializable<CReBarBand> {
 public:
  uint32_t Index = 0;
  int32_t cx = 0;
  uint32_t Style = 0;
  uint32_t ID = 0;
  VEXA_DECLARE_MEMBERS();
};

class CReBarState : public Serializable<CReBarState> {
 public:
  int32_t ID = 0;
  int8_t Locked = 0;
  std::vector<CReBarBand> BandInfo;
  VEXA_DECLARE_MEMBERS();
};

// The command identifiers of the tool bar's buttons, in order.
class CToolBarState : public Serializable<CToolBarState> {
 public:
  int32_t ID = 0;
  std::vector<int32_t> Commands;
  VEXA_DECLARE_MEMBERS();
};

class CLogColumn : public Serializable<CLogColumn> {
 public:
  int32_t Width = 0;
  int32_t Order = 0;
  VEXA_DECLARE_MEMBERS();
};

class CLogColumnState : public Serializable<CLogColumnState> {
 public:
  std::vector<CLogColumn> Columns;
  uint32_t Style = 0xFFFFFFFFu;
  VEXA_DECLARE_MEMBERS();
};

// Messages that offer "do not remind me again": 1 shows them, 0 not.
class CReminder : public Serializable<CReminder> {
 public:
  int32_t DownloadJob = 1;
  VEXA_DECLARE_MEMBERS();
};

class CMainFrameSettings : public Serializable<CMainFrameSettings> {
 public:
  CWindowPlacement Placement;
  CReBarState ReBar;
  CToolBarState ToolBar;
  CLogColumnState LogView;
  CViewPersistent ViewPersistent;
  CReminder Reminder;
  int32_t SplitterPos = 0;
  int32_t HorSplitterPos = 0;
  VEXA_DECLARE_MEMBERS();
};
