#include "host/UnitFile.h"

#include <fstream>
#include <system_error>

#include "host/ServiceTexts.h"

namespace fs = std::filesystem;

namespace host {
namespace {

std::string UnitName() { return std::string(ServiceString(kIdsServiceName)) + ".service"; }

// systemd's own quoting of one argument of ExecStart.
std::string QuoteForExec(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a specifier otherwise
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

fs::path UnitPath(const fs::path& root) { return root / "etc/systemd/system" / UnitName(); }
fs::path PackagedUnitPath(const fs::path& root) { return root / "usr/lib/systemd/system" / UnitName(); }

bool IsUnitInstalled(const fs::path& root) {
  std::error_code ec;
  return fs::exists(UnitPath(root), ec) || fs::exists(PackagedUnitPath(root), ec);
}

fs::path EnabledLinkPath(const fs::path& root) {
  return root / "etc/systemd/system/multi-user.target.wants" / UnitName();
}

std::string BuildUnitText(const fs::path& exe) {
  std::string text;
  text += "[Unit]\n";
  // systemctl and journal readers are seldom Chinese-speaking: English.
  text += "Description=Qorvane self-service printing client service\n";
  text += "Documentation=man:VexaPrintDaemon(1)\n";
  // The launcher asks logind for the active session.
  text += "After=systemd-logind.service\nWants=systemd-logind.service\n\n";
  text += "[Service]\nType=notify\n";
  text += "ExecStart=" + QuoteForExec(exe.string()) + "\n";
  text += "Restart=on-failure\n";
  // The per-user programs it starts run in scopes of their own in the
  // users' slices, so they live on after a stop or restart of the service
  // without KillMode=process; what is left in the service's own group (a
  // program held before its scope was made) ends with the service. The
  // group holds the two threads and such held programs only.
  text += "TasksMax=32\n";
  // Hardening that the per-user programs can live with: they inherit these
  // namespaces and must still write the user's home, /var/tmp and $TMPDIR,
  // run an elevated installer and reach the display and the session bus.
  text += "ProtectKernelTunables=yes\nProtectKernelModules=yes\nProtectKernelLogs=yes\n";
  text += "ProtectControlGroups=yes\nProtectClock=yes\nProtectHostname=yes\n";
  text += "RestrictRealtime=yes\nLockPersonality=yes\nRestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n";
  text += "SystemCallArchitectures=native\n\n";
  text += "[Install]\nWantedBy=multi-user.target\n";
  return text;
}

bool WriteUnit(const fs::path& root, const fs::path& exe) {
  std::error_code ec;
  const fs::path unit = UnitPath(root);
  fs::create_directories(unit.parent_path(), ec);
  if (ec) return false;
  fs::path temporary = unit;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << BuildUnitText(exe);
    out.close();
    if (!out) {
      fs::remove(temporary, ec);
      return false;
    }
  }
  fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read, fs::perm_options::replace, ec);
  if (ec) return false;
  fs::rename(temporary, unit, ec);
  if (ec) return false;
  const fs::path link = EnabledLinkPath(root);
  fs::create_directories(link.parent_path(), ec);
  if (ec) return false;
  fs::remove(link, ec);
  fs::create_symlink(fs::path("..") / unit.filename(), link, ec);
  return !ec;
}

bool DeleteUnit(const fs::path& root) {
  std::error_code ec;
  fs::remove(EnabledLinkPath(root), ec);
  if (ec) return false;
  fs::remove(UnitPath(root), ec);
  return !ec;
}

}  // namespace host
