#include "settings/Settings.h"

#include <cstdio>

#include "platform/SystemLog.h"
#include "records/CipherKeys.h"
#include "serialization/XmlIstream.h"
#include "serialization/XmlOstream.h"
#include "settings/SettingsFile.h"

namespace fs = std::filesystem;

VEXA_BEGIN_MEMBERS(CSettings)
  VEXA_MEMBER(9, MainFrame)
  VEXA_MEMBER(10, UI)
  VEXA_MEMBER(11, LogView)
  VEXA_MEMBER(12, PrintJobform)
  VEXA_MEMBER(108, Account)
  VEXA_MEMBER(109, Network)
  VEXA_ARRAY_MEMBER(110, ResStrings, "ResStrings")
VEXA_END_MEMBERS()

bool CSettings::Load(const fs::path& path) {
  if (!path.empty()) {
    m_path = path;
  } else if (m_path.empty()) {
    m_path = settings::ChooseSettingsFile();
  }
  if (m_path.empty()) return false;
  std::error_code ec;
  const uintmax_t size = fs::file_size(m_path, ec);
  if (!ec && size > kMaxFileBytes) {
    platform::WriteSystemLog(platform::LogLevel::kWarning,
                             "settings: " + m_path.string() + " is larger than 1 MiB; the defaults stay in use");
    return false;
  }
  CIstreamOnXml in;
  // The bound holds as well for a file that grew after its size was seen.
  return in.Open(m_path, nullptr, kMaxFileBytes) && ReadMembers(*this, in);
}

bool CSettings::Save(const fs::path& path) {
  fs::path file = path.empty() ? m_path : path;
  if (file.empty()) file = settings::ChooseSettingsFile();
  if (file.empty()) return false;
  COstreamOnXml out(u"configuration");
  if (!WriteMembers(*this, out)) return false;
  return out.GetDocument().Save(file, fs::perms::owner_read | fs::perms::owner_write);
}

CString CSettings::GetServerText(std::u16string_view name, uint32_t langId) const {
  CDataTable<CResString> rows;
  if (ResStrings.Select("Name", CString(name), rows) == 0) return CString();
  for (size_t i = 0; i < rows.GetCount(); ++i) {
    const CDataRowRef<CResString> row = rows.GetAt(i);
    if (static_cast<uint32_t>(row->LangID) == langId) return row->Value;
  }
  return rows.GetAt(0)->Value;
}

CSettings& GetSettings() {
  static CSettings settings;
  return settings;
}

bool LoadSettings(const fs::path& path) {
  CSettings& settings = GetSettings();
  const bool loaded = settings.Load(path);
  const uint8_t cipher = settings.Network.PasswordCipher;
  if (cipher != GetLoginPasswordCipherByte() && !SetLoginPasswordCipherByte(cipher)) {
    char message[128];
    std::snprintf(message, sizeof(message),
                  "settings: login password cipher byte %u not taken, %u stays in use", cipher,
                  GetLoginPasswordCipherByte());
    platform::WriteSystemLog(platform::LogLevel::kWarning, message);
  }
  return loaded;
}

bool SaveSettings(const fs::path& path) { return GetSettings().Save(path); }
