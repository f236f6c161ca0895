#pragma once
// CSettings: the settings root, one per process, holding every section of
// the configuration file; GetSettings, LoadSettings and SaveSettings reach
// it.
//
//   LoadSettings();                            // start-up, before the window
//   uint32_t port = GetSettings().Network.Port;
//   SaveSettings();                            // after the message loop
//
// Loading reads the machine-wide file first (SetMachineFile; see
// MachineSettings.h) and the user's file over it, each taking the first
// element whatever its name; what a file lacks keeps the value below it.
// A file is read whole or not at all: one that is over-long (1 MiB),
// nested deeper than the program ever writes, damaged or truncated is not
// used, is logged, and lands in GetLoadProblems. The user's such file is put
// aside as "<file>.<local time>.damaged"; when it cannot be put aside, or
// cannot be read at all, Save leaves it alone. Load returns false for a
// missing file as well, and start-up goes on.
// Saving writes the root element "configuration", mode 0600, without what
// the machine-wide file gave and the user left as it was, and returns
// false when the file cannot (or must not) be written.
//
// Thread safety: created, loaded and saved on the interface thread before
// and after the other threads run; in between other threads only read
// scalar members.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "records/ResString.h"
#include "serialization/DataTable.h"
#include "serialization/Serializable.h"
#include "settings/MachineSettings.h"
#include "settings/MainFrameSettings.h"
#include "settings/Sections.h"
#include "settings/SettingsProblem.h"
#include "records/ViewState.h"

class CIstreamOnXml;

class CSettings : public Serializable<CSettings> {
 public:
  // A larger file is not read: the defaults stay and the log says why.
  static constexpr uintmax_t kMaxFileBytes = 1u << 20;
  // A deeper file is not read either: the program writes six levels.
  static constexpr int kMaxDepth = 16;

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
  // The administrator's file read under the user's by the next Load;
  // empty: none.
  void SetMachineFile(const std::filesystem::path& path) { m_machineFile = path; }
  // What the last Load could not read: the machine-wide file first.
  const std::vector<SettingsProblem>& GetLoadProblems() const { return m_problems; }
  // True when the machine-wide file locks the member ("Network", "Ip"):
  // the user's file and the options sheet cannot change it.
  bool IsLocked(std::u16string_view section, std::u16string_view member) const {
    return m_machine.IsLocked(section, member);
  }

  // The server's text for a resource name ("IDS_CARDNO") in the language:
  // the row of that language, else the first row of that name, else empty
  // (the caller then uses its built-in string).
  CString GetServerText(std::u16string_view name, uint32_t langId) const;

  VEXA_DECLARE_MEMBERS();

 private:
  enum class Opened { kMissing, kOpen, kProblem };
  Opened OpenFile(const std::filesystem::path& file, CIstreamOnXml& in, SettingsProblem& problem) const;
  // Reads the open file over the current values: all of it, or nothing.
  bool ReadWhole(CIstreamOnXml& in);
  void LoadMachineFile();
  void PutAside(SettingsProblem& problem);
  void Report(const SettingsProblem& problem);

  std::filesystem::path m_path;
  std::filesystem::path m_machineFile;
  CMachineSettings m_machine;
  std::vector<SettingsProblem> m_problems;
  // The user's file could not be read nor put aside: never written over.
  bool m_keepFile = false;
};

// The process's settings root, created with the defaults on first use.
CSettings& GetSettings();
// Loads the root over the machine-wide file (settings::MachineSettingsFile)
// and hands the login password's cipher byte from Network to the login
// request.
bool LoadSettings(const std::filesystem::path& path = {});
bool SaveSettings(const std::filesystem::path& path = {});
