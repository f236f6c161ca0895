#pragma once
// Locale identifiers (the settings' language numbers) as Qt locales.
//
// Thread safety: pure functions.
#include <QLocale>

#include <cstdint>

namespace resources {

// The locale of a locale identifier's language (its low 16 bits); the C
// locale for identifiers the table does not know.
QLocale LocaleFromLangId(uint32_t langId);

}  // namespace resources
