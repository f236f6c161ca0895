#pragma once
// The named value converters of the grids and account rows: a cell format
// "Converter=<name>" turns a member's stored value into display text.
// Converters hold no state; the registry keeps one instance per name for
// the life of the process. Texts come from the owner: the numbered
// interface texts and the locale of a language id, passed at registration
// (the program passes the selected resource instance's).
//
//   RegisterValueConverters(ResourceConverterTexts()); // start-up (ui/)
//   if (IFormatProvider* c = FindValueConverter("CurrencyConverter"))
//     text = c->Format(&balance, 0);                 // 1234 -> u"12.34"
//
// The value address is the member's storage: a 32-bit integer, a 64-bit
// byte count, one byte, or a string's characters with their byte length.
// A null address gives the empty text.
//
// Thread safety: registration and lookups are locked; Format runs on the
// interface thread (the owner's text functions are called there).
#include <QLocale>

#include <cstdint>
#include <functional>
#include <string_view>

#include "serialization/FormatProvider.h"

// What the converters show that the value does not hold. Either function
// may be empty: its texts are then empty.
struct ConverterTexts {
  std::function<CString(uint32_t id)> string;       // a numbered interface text
  std::function<QLocale(uint32_t langId)> locale;   // QLocale::c() when unknown
};

// Takes the texts for every converter and registers all fifteen in their
// fixed order; a name already present keeps its instance.
void RegisterValueConverters(ConverterTexts texts);
// Registers the converter of that name; false for a name no converter has.
bool RegisterValueConverter(std::string_view name);
// Null when the name is not registered (exact, case-sensitive).
IFormatProvider* FindValueConverter(std::string_view name);

#define VEXA_CONVERTER(Class)                                       \
  class Class final : public IFormatProvider {                     \
   public:                                                         \
    CString Format(const void* value, uint32_t byteLength) override; \
  };

VEXA_CONVERTER(CSexConverter)
VEXA_CONVERTER(CCurrencyConverter)
VEXA_CONVERTER(CDuplexConverter)
VEXA_CONVERTER(CColorConverter)
VEXA_CONVERTER(COrientationConverter)
VEXA_CONVERTER(CPagenameConverter)
VEXA_CONVERTER(CJobtypeConverter)
VEXA_CONVERTER(CDoctypeConverter)
VEXA_CONVERTER(CFileSizeConverter)
VEXA_CONVERTER(CMfpCapsConverter)
VEXA_CONVERTER(CPasswordConverter)
VEXA_CONVERTER(CJobDownloadedConverter)
VEXA_CONVERTER(CLangIDConverter)
VEXA_CONVERTER(CJobDeletedConverter)
VEXA_CONVERTER(CTranTypeConverter)

#undef VEXA_CONVERTER
