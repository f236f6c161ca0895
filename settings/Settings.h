#pragma once
// CSettings: the settings root, one per process, holding every section of
// the configuration file; GetSettings, LoadSettings and SaveSettings reach
// it.
//
//   LoadSettings();                            // start-up, before the window
//   uint32_t port = GetSettings().Network.Port;
//   SaveSettings();                            // after the message loop
//
// Loading takes the first element of the file whatever its name and keeps
// the defaults for everything the file lacks or that does not parse; it
// returns false for a missing, unreadable or over-long (1 MiB) file, and
// start-up goes on.
// Saving writes the root element "configuration", mode 0600, and returns
// false when the file cannot be written (nothing else happens then).
//
// Thread safety: created, loaded and saved on the interface thread before
// and after the other threads run; in between other threads only read
// scalar members.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "records/ResString.h"
#include "serialization/DataTable.h"
#include "serialization/Serializable.h"
#include "settings/MainFrameSettings.h"
#include "settings/Sections.h"
#include "records/ViewState.h"

class CSettings : public Serializable<CSettings> {
 public:
  // A larger file is not read: the defaults stay and the log says why.
  static constexpr uintmax_t kMaxFileBytes = 1u << 20;

  CMainFrameSettings MainFrame;
  CUISettings UI;
  CLogViewSettings LogView;
  CPrintJobformSettings PrintJobform;
  CAccountSettings Account;
  CNetworkSettings Network;
  // Server texts that replace built-in interface texts, indexed by Name.
  CDataTable<CResString> ResStrings;
  // The copy-job form's grid state lives for the process only.
  CViewState CopyJobformViewstate;

  // An empty path means: the remembered one, else the chosen file (see
  // SettingsFile.h). Load remembers the path it used.
  bool Load(const std::filesystem::path& path = {});
  bool Save(const std::filesystem::path& path = {});
  const std::filesystem::path& GetPath() const { return m_path; }

  // The server's text for a resource name ("IDS_CARDNO") in the language:
  // the row of that language, else the first row of that name, else empty
  // (the caller then uses its built-in string).
  CString GetServerText(std::u16string_view name, uint32_t langId) const;

  VEXA_DECLARE_MEMBERS();

 private:
  std::filesystem::path m_path;
};

// The process's settings root, created with the defaults on first use.
CSettings& GetSettings();
// Loads the root and hands the login password's cipher byte from Network
// to the login request.
bool LoadSettings(const std::filesystem::path& path = {});
bool SaveSettings(const std::filesystem::path& path = {});
