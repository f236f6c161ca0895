#pragma once
// Display texts that the server may replace: the ResStrings row of the
// resource key (that language's, else the first), else the built-in string
// when there is no row or its value is empty.
//
//   DisplayText(u"IDS_CARDNO", CUISettings::DefaultLangID(), 152);   // "卡号"
//
// Thread safety: interface thread (reads the settings root).
#include <QString>

#include <cstdint>
#include <string_view>

QString DisplayText(std::u16string_view key, uint32_t langId, uint32_t builtinId);
