#pragma once
// The string types of the core and the conversions between them.
//
// Wide strings are UTF-16 code units everywhere in the core (CString); the
// file system, host names and the "ANSI" strings of records are UTF-8.
// Conversions never fail: an ill-formed sequence becomes U+FFFD, so a
// damaged name from the wire still shows as text.
//
// Thread safety: free functions without state.
#include <string>
#include <string_view>

using CString = std::u16string;

CString Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
