#pragma once
// Conversions between the grid's QFont and the logical-font record in which
// view states and layouts keep a font.
//
//   CLayoutFont record = FontToRecord(grid.GetFont());
//   QFont font;
//   if (RecordToFont(record, font)) grid.SetFont(font);
//
// A record comes from the configuration file, which the user may edit, so
// heights beyond kMaxFontPixels are refused rather than laid out.
// Thread safety: free functions; QFont belongs to the interface thread.
#include <QFont>

#include "records/LayoutFont.h"

inline constexpr int kMaxFontPixels = 256;
// DEFAULT_CHARSET of a logical font.
inline constexpr uint8_t kDefaultCharSet = 1;

CLayoutFont FontToRecord(const QFont& font);
// False when the record does not describe a font that can be made; an empty
// face name with height 0 gives the application's default font.
bool RecordToFont(const CLayoutFont& record, QFont& font);
