/*
 * Turns stored values into display text through small stateless converters kept by name in one
 * locked registry. Start-up stores the text and locale functions there and then creates the
 * converters; lookups hand out pointers the registry goes on owning. Each Format that reads its
 * value copies it from the raw address, and those with worded results map it to a string id. The
 * words are fetched through the registry at every call, under its lock, so Format must not be
 * called while that lock is held.
 */
#include "grid/ValueConverters.h"

#include <QLocale>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

struct CRegistry {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<IFormatProvider>, std::less<>> converters;
  ConverterTexts texts;
};

// The function-local static is built on first use, so the registry is ready even for a caller that
// runs during static initialisation.
CRegistry& Registry() {
  static CRegistry registry;
  return registry;
}

// The owner's function runs with the registry locked. The mutex is not recursive, so that function
// must not register, look up or format through a converter.
CString Text(uint32_t id) {
  CRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.texts.string ? registry.texts.string(id) : CString();
}

// Falls back to the C locale without a locale function, which CLangIDConverter takes as unknown.
// The lock is held during the call, as in Text.
QLocale LocaleOf(uint32_t langId) {
  CRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.texts.locale ? registry.texts.locale(langId) : QLocale::c();
}

// Copying bytes avoids any alignment demand on the member's address. T must be trivially copyable,
// and sizeof(T) bytes must be readable there.
template <typename T>
T Read(const void* value) {
  T v{};
  std::memcpy(&v, value, sizeof(T));
  return v;
}

// Widens byte by byte, which is right for 7-bit characters alone.
CString Ascii(const char* text) { return CString(text, text + std::strlen(text)); }

struct CodeText {
  int32_t code;
  uint32_t id;
};

// The text of the first row with the code; empty when none has it.
template <size_t N>
CString Lookup(const void* value, const CodeText (&table)[N]) {
  if (!value) return {};
  const int32_t code = Read<int32_t>(value);
  for (const CodeText& row : table) {
    if (row.code == code) return Text(row.id);
  }
  return {};
}

// Bit set in the low byte of a flags member: string 212, else empty.
CString FlagText(const void* value, uint8_t bit) {
  // The flags are tested independently: a byte of 6 has both bit 4 and bit 2 set, so the
  // downloaded and the deleted converter both show the text.
  if (!value) return {};
  return (Read<uint8_t>(value) & bit) ? Text(212) : CString();
}

using Factory = std::unique_ptr<IFormatProvider> (*)();
template <class T>
std::unique_ptr<IFormatProvider> Make() {
  return std::make_unique<T>();
}

// The name is the lookup key and need not follow the class name: CJobDeletedConverter is found as
// "JobDeleted".
struct Known {
  const char* name;
  Factory make;
};
// The registration order of start-up.
constexpr Known kConverters[] = {
    {"SexConverter", &Make<CSexConverter>},
    {"CurrencyConverter", &Make<CCurrencyConverter>},
    {"DuplexConverter", &Make<CDuplexConverter>},
    {"ColorConverter", &Make<CColorConverter>},
    {"OrientationConverter", &Make<COrientationConverter>},
    {"PagenameConverter", &Make<CPagenameConverter>},
    {"JobtypeConverter", &Make<CJobtypeConverter>},
    {"DoctypeConverter", &Make<CDoctypeConverter>},
    {"FileSizeConverter", &Make<CFileSizeConverter>},
    {"MfpCapsConverter", &Make<CMfpCapsConverter>},
    {"PasswordConverter", &Make<CPasswordConverter>},
    {"DownloadedConverter", &Make<CJobDownloadedConverter>},
    {"LangIDConverter", &Make<CLangIDConverter>},
    {"JobDeleted", &Make<CJobDeletedConverter>},
    {"TranTypeConverter", &Make<CTranTypeConverter>},
};

}  // namespace

void RegisterValueConverters(ConverterTexts texts) {
  {
    // The block releases the lock before the loop, since RegisterValueConverter takes the same
    // mutex. A second call replaces the texts for existing converters too, because they are read
    // at each Format.
    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.texts = std::move(texts);
  }
  for (const Known& known : kConverters) RegisterValueConverter(known.name);
}

bool RegisterValueConverter(std::string_view name) {
  for (const Known& known : kConverters) {
    if (name != known.name) continue;
    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // An existing instance is kept, so pointers already handed out by FindValueConverter stay
    // valid; the call still returns true.
    if (registry.converters.find(name) == registry.converters.end()) {
      registry.converters.emplace(std::string(name), known.make());
    }
    return true;
  }
  return false;
}

IFormatProvider* FindValueConverter(std::string_view name) {
  CRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  const auto it = registry.converters.find(name);
  // The caller must not delete the result.
  return it == registry.converters.end() ? nullptr : it->second.get();
}

CString CSexConverter::Format(const void* value, uint32_t) {
  // Here 0 is a code with its own text, so no dash is involved.
  static constexpr CodeText kTable[] = {{0, 173}, {1, 174}};
  return Lookup(value, kTable);
}

CString CCurrencyConverter::Format(const void* value, uint32_t) {
  if (!value) return {};
  // Single precision, as the amounts have always been shown.
  const float amount = static_cast<float>(Read<int32_t>(value)) / 100.0f;
  char text[64];
  // The amount is stored in hundredths; -5 becomes "-0.05".
  std::snprintf(text, sizeof(text), "%.02f", static_cast<double>(amount));
  return Ascii(text);
}

// 0 is what a job carries when the driver left the choice to the printer:
// a dash, so that the cell does not read as missing.
static CString NotSet(const void* value) {
  // A null address gives the empty text rather than the dash, and so does an unknown code such as
  // 9.
  return value && Read<int32_t>(value) == 0 ? CString(u"\u2014") : CString();
}

CString CDuplexConverter::Format(const void* value, uint32_t) {
  // The ids do not follow the order of the codes: 2 gives 170 and 3 gives 169, so the table cannot
  // be replaced by an offset.
  static constexpr CodeText kTable[] = {{1, 168}, {2, 170}, {3, 169}};
  const CString text = Lookup(value, kTable);
  return text.empty() ? NotSet(value) : text;
}

CString CColorConverter::Format(const void* value, uint32_t) {
  static constexpr CodeText kTable[] = {{1, 167}, {2, 166}};
  const CString text = Lookup(value, kTable);
  return text.empty() ? NotSet(value) : text;
}

CString COrientationConverter::Format(const void* value, uint32_t) {
  static constexpr CodeText kTable[] = {{1, 165}, {2, 164}};
  const CString text = Lookup(value, kTable);
  return text.empty() ? NotSet(value) : text;
}

// Takes the part after the last separator, then drops the last extension:
// "C:\docs\report.final.pdf" gives "report.final". The separator is cut first so that a dot in a
// folder name is not mistaken for the extension.
CString CPagenameConverter::Format(const void* value, uint32_t byteLength) {
  if (!value) return {};
  // The length arrives in bytes; an odd last byte is dropped by the division.
  std::u16string path(byteLength / sizeof(char16_t), u'\0');
  std::memcpy(path.data(), value, path.size() * sizeof(char16_t));
  // Paths recorded on other workstations use either separator.
  const size_t slash = path.find_last_of(u"/\\:");
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  // A name whose sole dot comes first, such as ".profile", becomes empty.
  if (dot != std::u16string::npos) name.resize(dot);
  if (name.size() > 260) name.resize(260);
  return name;
}

CString CJobtypeConverter::Format(const void* value, uint32_t) {
  static constexpr CodeText kTable[] = {{0, 175}, {1, 176}, {2, 177}};
  return Lookup(value, kTable);
}

CString CDoctypeConverter::Format(const void* value, uint32_t) {
  static constexpr CodeText kTable[] = {{2, 145}, {3, 147}, {4, 148}};
  return Lookup(value, kTable);
}

CString CFileSizeConverter::Format(const void* value, uint32_t) {
  if (!value) return {};
  const uint64_t v = Read<uint64_t>(value);
  struct Unit {
    uint64_t size;
    const char* format;
  };
  // The largest unit must come first, since the first one that fits is used: 1536 passes over TB,
  // GB and MB and gives "1.50 KB".
  static constexpr Unit kUnits[] = {
      {1ull << 40, "%.2f TB"}, {1ull << 30, "%.2f GB"}, {1ull << 20, "%.2f MB"}, {1ull << 10, "%.2f KB"}};
  char text[64];
  for (const Unit& unit : kUnits) {
    if (v >= unit.size) {
      std::snprintf(text, sizeof(text), unit.format, static_cast<double>(v) / static_cast<double>(unit.size));
      return Ascii(text);
    }
  }
  // Values below 1024 alone get here, so the cast to int loses nothing.
  std::snprintf(text, sizeof(text), "%d B", static_cast<int>(v));
  return Ascii(text);
}

CString CMfpCapsConverter::Format(const void* value, uint32_t) {
  if (!value) return {};
  // The code column holds bit masks here, and table order is display order: caps 9 gives text 193,
  // a space, then text 192. No bits set gives the empty text.
  static constexpr CodeText kBits[] = {{1, 193}, {2, 194}, {4, 195}, {8, 192}};
  const int32_t caps = Read<int32_t>(value);
  CString text;
  for (const CodeText& bit : kBits) {
    if (!(caps & bit.code)) continue;
    if (!text.empty()) text.push_back(u' ');
    text += Text(bit.id);
  }
  return text;
}

// The value is not read, so neither its content nor its length shows, and a null address gives the
// mask as well.
CString CPasswordConverter::Format(const void*, uint32_t) { return u"********"; }

CString CJobDownloadedConverter::Format(const void* value, uint32_t) { return FlagText(value, 4); }

CString CLangIDConverter::Format(const void* value, uint32_t) {
  if (!value) return {};
  const uint32_t langId = Read<uint32_t>(value);
  // Id 0 has a text of its own and is answered before the locale is asked for.
  if (langId == 0) return Text(214);
  const QLocale locale = LocaleOf(langId);
  if (locale == QLocale::c()) return {};
  QString name = locale.nativeLanguageName();
  const QString territory = locale.nativeTerritoryName();
  // The territory is added in brackets when known, as in "Deutsch (Deutschland)".
  if (!territory.isEmpty()) name += QStringLiteral(" (%1)").arg(territory);
  return name.left(512).toStdU16String();
}

CString CJobDeletedConverter::Format(const void* value, uint32_t) { return FlagText(value, 2); }

CString CTranTypeConverter::Format(const void* value, uint32_t) {
  if (!value) return {};
  static constexpr uint32_t kIds[] = {12, 13, 17, 14, 15, 16};
  const uint8_t type = Read<uint8_t>(value);
  // The value is the index, so the order of kIds matters: 2 gives 17 and 3 gives 14. From 6
  // upwards the text is empty.
  return type < std::size(kIds) ? Text(kIds[type]) : CString();
}
