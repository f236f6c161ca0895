/*
 * Loads and saves the settings in two layers: the machine-wide file is read first, then the user's
 * file over it, and the machine-wide locks are applied last. OpenFile checks and parses a file,
 * and ReadWhole takes its values all or not at all. A user's file that fails is moved aside or
 * protected from overwriting, and Save honours that through m_keepFile. The functions at the end
 * work on one settings object shared by the whole process.
 */
#include "settings/Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "platform/LocalTime.h"
#include "platform/RenameFile.h"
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

namespace {

// The depth of the deepest element under node (node itself is 1).
int Depth(const XMLNode& node) {
  struct Level {
    const XMLNode* node;
    int depth;
  };
  // An explicit stack replaces recursion, so a deeply nested document cannot exhaust the call
  // stack. A root holding Network, which holds Ip, gives 3.
  std::vector<Level> pending{{&node, 1}};
  int deepest = 0;
  while (!pending.empty()) {
    const Level level = pending.back();
    pending.pop_back();
    if (level.depth > deepest) deepest = level.depth;
    for (const auto& child : level.node->GetChildren()) {
      if (child->GetType() == XMLNode::kElement) pending.push_back({child.get(), level.depth + 1});
    }
  }
  return deepest;
}

}  // namespace

CSettings::Opened CSettings::OpenFile(const fs::path& file, CIstreamOnXml& in, SettingsProblem& problem) const {
  problem.file = file;
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  // Tested before ec, since status may set ec for an absent file too, and a missing file is a
  // normal case rather than a problem.
  if (status.type() == fs::file_type::not_found) return Opened::kMissing;
  // This reason stands for every failure up to the end of reading; the later checks replace it.
  problem.reason = SettingsProblem::Reason::kUnreadable;
  if (ec) {
    problem.detail = ec.message();
    return Opened::kProblem;
  }
  if (!fs::is_regular_file(status)) {
    problem.detail = "not a regular file";
    return Opened::kProblem;
  }
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    problem.detail = std::strerror(errno);
    return Opened::kProblem;
  }
  // One byte past the bound tells a file that is too large, also one that
  // grew after its size was looked at.
  std::string bytes;
  char block[65536];
  while (bytes.size() <= kMaxFileBytes && stream) {
    // The request never goes beyond the bound plus one byte: with exactly kMaxFileBytes read, it
    // asks for 1 more, and getting it ends the loop and means too large. The last block is usually
    // short, hence gcount below.
    stream.read(block, static_cast<std::streamsize>(std::min<uintmax_t>(sizeof(block), kMaxFileBytes + 1 - bytes.size())));
    bytes.append(block, static_cast<size_t>(stream.gcount()));
  }
  // Reaching the end sets the fail and end bits but not the bad bit, so only a real read error
  // stops here.
  if (stream.bad()) {
    problem.detail = "read error";
    return Opened::kProblem;
  }
  if (bytes.size() > kMaxFileBytes) {
    problem.reason = SettingsProblem::Reason::kTooLarge;
    return Opened::kProblem;
  }
  const bool parsed = in.OpenBytes(bytes, nullptr);
  const XMLNode* root = in.GetDocument().GetRootElement();
  // Checked before the parse result, so that excessive nesting is reported as such and not as
  // damage.
  if (in.GetDocument().GetDefect() == XmlDefect::kTooDeep || (root && Depth(*root) > kMaxDepth)) {
    problem.reason = SettingsProblem::Reason::kTooDeep;
    return Opened::kProblem;
  }
  if (!parsed || !root || in.GetDocument().GetDefect() != XmlDefect::kNone) {
    problem.reason = SettingsProblem::Reason::kDamaged;
    return Opened::kProblem;
  }
  return Opened::kOpen;
}

bool CSettings::ReadWhole(CIstreamOnXml& in) {
  // Reading goes into a copy, so a failure halfway leaves the current settings untouched. The copy
  // starts from the current values, which is how members the user's file leaves out keep the
  // machine-wide ones.
  CSettings read(*this);
  if (!ReadMembers(read, in)) return false;
  *this = std::move(read);
  return true;
}

void CSettings::Report(const SettingsProblem& problem) {
  platform::WriteSystemLog(platform::LogLevel::kWarning, DescribeSettingsProblem(problem));
  m_problems.push_back(problem);
}

// On any problem m_machine stays empty, so nothing is locked or stripped, and loading goes on with
// the user's file. The machine-wide file itself is never renamed; PutAside handles the user's file
// only.
void CSettings::LoadMachineFile() {
  CIstreamOnXml in;
  SettingsProblem problem;
  problem.machineWide = true;
  switch (OpenFile(m_machineFile, in, problem)) {
    case Opened::kMissing:
      return;
    case Opened::kProblem:
      Report(problem);
      return;
    case Opened::kOpen:
      break;
  }
  if (!ReadWhole(in)) {
    problem.reason = SettingsProblem::Reason::kDamaged;
    Report(problem);
    return;
  }
  CMachineSettings machine;
  // Must follow ReadWhole, because Take records the values as they stand after the machine-wide
  // file was read.
  machine.Take(*in.GetDocument().GetRootElement(), *this);
  m_machine = std::move(machine);
}

void CSettings::PutAside(SettingsProblem& problem) {
  if (problem.reason == SettingsProblem::Reason::kUnreadable) {
    // Nothing says it is damaged: it stays as it is, and unwritten.
    m_keepFile = true;
    return;
  }
  const std::tm now = platform::LocalNow(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &now);
  const std::string base = m_path.string() + "." + stamp;
  // Never over an earlier damaged copy: it may be the one worth keeping.
  for (int n = 1; n < 100; ++n) {
    // The first try has no number, the second ends in -2.damaged, and so on up to -99. Only a name
    // already in use leads to another try; any other error ends the loop.
    const std::string aside = base + (n > 1 ? "-" + std::to_string(n) : std::string()) + ".damaged";
    const int error = platform::RenameNoReplace(m_path.string(), aside);
    if (error == 0) {
      problem.keptAs = aside;
      return;
    }
    if (error != EEXIST) {
      problem.detail = std::strerror(error);
      break;
    }
  }
  // Reached when the rename failed or all names were in use. The file is still in its place, so
  // Save must not replace it.
  m_keepFile = true;
}

bool CSettings::Load(const fs::path& path) {
  if (!path.empty()) {
    m_path = path;
  } else if (m_path.empty()) {
    m_path = settings::ChooseSettingsFile();
  }
  m_problems.clear();
  m_keepFile = false;
  // Drops the locks and remembered values of an earlier load before the machine-wide file is read
  // again.
  m_machine = CMachineSettings();
  // Comes before the check for an empty path, so the machine-wide values apply even when there is
  // no user's file and Load returns false.
  if (!m_machineFile.empty()) LoadMachineFile();
  if (m_path.empty()) return false;
  CIstreamOnXml in;
  SettingsProblem problem;
  switch (OpenFile(m_path, in, problem)) {
    case Opened::kMissing:
      return false;
    case Opened::kProblem:
      // PutAside runs before Report because it fills in keptAs or the error detail, which the
      // logged and stored problem should carry.
      PutAside(problem);
      Report(problem);
      return false;
    case Opened::kOpen:
      break;
  }
  const bool read = ReadWhole(in);
  if (!read) {
    problem.reason = SettingsProblem::Reason::kDamaged;
    PutAside(problem);
    Report(problem);
  }
  // Whatever the user's file says, a locked member keeps the machine's value.
  m_machine.ApplyLocks(*this);
  return read;
}

bool CSettings::Save(const fs::path& path) {
  fs::path file = path.empty() ? m_path : path;
  if (file.empty()) file = settings::ChooseSettingsFile();
  if (file.empty()) return false;
  // Only the path that was loaded is protected; saving to another path still works.
  if (m_keepFile && file == m_path) {
    platform::WriteSystemLog(platform::LogLevel::kWarning,
                             "settings: " + file.string() + " was not read; it is not written over");
    return false;
  }
  COstreamOnXml out(u"configuration");
  if (!WriteMembers(*this, out)) return false;
  // Strips the document, not the settings, so the values in memory stay complete after a save.
  if (XMLNode* root = out.GetDocument().GetRootElement()) m_machine.Strip(*root);
  return out.GetDocument().Save(file, fs::perms::owner_read | fs::perms::owner_write);
}

// Prefers the row in the wanted language and otherwise takes the first row of that name. With rows
// for 0x0804 and 0x0409 in that order, asking for 0x0407 returns the 0x0804 text. An unknown name
// gives an empty string.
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
  settings.SetMachineFile(settings::MachineSettingsFile());
  const bool loaded = settings.Load(path);
  // Read after Load so that both files and the locks have had their say, and also when Load
  // returned false, since the machine-wide file alone may have set the byte.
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
