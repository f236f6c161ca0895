#pragma once
// The service's systemd unit: its text, and writing, enabling, disabling
// and deleting it below a root folder ("/" on a real machine, a scratch
// folder in tests). The unit file's presence is what tells a start without
// a switch to run as a service.
//
// Thread safety: free functions; registration is a one-shot command.
#include <filesystem>
#include <string>

namespace host {

// root/etc/systemd/system/<name>.service
std::filesystem::path UnitPath(const std::filesystem::path& root);
// root/usr/lib/systemd/system/<name>.service: where the Debian package puts it.
std::filesystem::path PackagedUnitPath(const std::filesystem::path& root);
// Registered by "/Service" or installed by the package: either makes a start
// without a switch a service.
bool IsUnitInstalled(const std::filesystem::path& root);
// root/etc/systemd/system/multi-user.target.wants/<name>.service
std::filesystem::path EnabledLinkPath(const std::filesystem::path& root);

std::string BuildUnitText(const std::filesystem::path& exe);

// Writes the unit (replacing one that is there) and enables it; false on
// any failed write, close or link.
bool WriteUnit(const std::filesystem::path& root, const std::filesystem::path& exe);
// Disables and deletes the unit; true when none is left.
bool DeleteUnit(const std::filesystem::path& root);

}  // namespace host
