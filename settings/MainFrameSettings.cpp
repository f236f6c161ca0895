/*
 * Lists which members of the window state records are read and written, each under a numeric tag.
 * The small records come first and CMainFrameSettings last, holding them as its members. The bar
 * and log column records flag their scalars as attributes, while the placement, the reminder and
 * CMainFrameSettings itself use plain members.
 */
#include "settings/MainFrameSettings.h"

// Tags count within one class only: 9 is flags here and Placement in CMainFrameSettings, so a new
// member needs a tag unused in its own table.
VEXA_BEGIN_MEMBERS(CWindowPlacement)
  VEXA_MEMBER(9, flags)
  VEXA_MEMBER(10, showCmd)
  VEXA_MEMBER(11, ptMinPosition)
  VEXA_MEMBER(12, ptMaxPosition)
  VEXA_MEMBER(13, rcNormalPosition)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CReBarBand)
  VEXA_MEMBER_FLAGS(9, kMemberAttribute, Index)
  VEXA_MEMBER_FLAGS(10, kMemberAttribute, cx)
  VEXA_MEMBER_FLAGS(11, kMemberAttribute, Style)
  VEXA_MEMBER_FLAGS(12, kMemberAttribute, ID)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CReBarState)
  VEXA_MEMBER_FLAGS(9, kMemberAttribute, ID)
  VEXA_MEMBER_FLAGS(10, kMemberAttribute, Locked)
  VEXA_ARRAY_MEMBER(11, BandInfo, "Band")
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CToolBarState)
  VEXA_MEMBER_FLAGS(9, kMemberAttribute, ID)
  VEXA_ARRAY_MEMBER(10, Commands, "ID")
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CLogColumn)
  VEXA_MEMBER_FLAGS(9, kMemberAttribute, Width)
  VEXA_MEMBER_FLAGS(10, kMemberAttribute, Order)
VEXA_END_MEMBERS()

// Style is written after the columns although its tag is the higher one.
VEXA_BEGIN_MEMBERS(CLogColumnState)
  VEXA_ARRAY_MEMBER(9, Columns, "Column")
  VEXA_MEMBER_FLAGS(10, kMemberAttribute, Style)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CReminder)
  VEXA_MEMBER(9, DownloadJob)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CMainFrameSettings)
  VEXA_MEMBER(9, Placement)
  VEXA_MEMBER(11, ReBar)
  VEXA_MEMBER(12, ToolBar)
  VEXA_MEMBER(15, LogView)
  VEXA_MEMBER(16, ViewPersistent)
  VEXA_MEMBER(17, Reminder)
  VEXA_MEMBER(28, SplitterPos)
  VEXA_MEMBER(29, HorSplitterPos)
VEXA_END_MEMBERS()
