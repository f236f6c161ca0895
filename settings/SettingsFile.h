#pragma once
// Where the configuration file and the language satellite live.
//
//   fs::path file = settings::ChooseSettingsFile();   // probes, may create a folder
//
// The file is the executable's path with the extension ".config" when that
// folder lets us write; otherwise the same name inside a folder named after
// the product in the per-user data folder (platform::UserDataFolder). A folder created for it is private to the user (0700).
// The probe opens the file for writing without truncating it and deletes
// it again only when the probe itself created it.
//
// Thread safety: free functions; ChooseSettingsFile touches the file
// system and belongs to the start-up on the interface thread.
#include <cstdint>
#include <filesystem>

namespace settings {

// True when path can be opened for writing (created if missing, and then
// removed again).
bool ProbeWritable(const std::filesystem::path& path);

// The settings file for the executable exe, falling back to appData;
// empty when neither is known.
std::filesystem::path ChooseSettingsFile(const std::filesystem::path& exe, const std::filesystem::path& appData);
std::filesystem::path ChooseSettingsFile();

// The administrator's file for every user of the machine:
// /etc/vexaprint/VexaPrintDaemon.config, or what VEXA_MACHINE_CONFIG names
// (tests; set and empty: none).
inline constexpr char kMachineSettingsVariable[] = "VEXA_MACHINE_CONFIG";
inline constexpr char kMachineSettingsPath[] = "/etc/vexaprint/VexaPrintDaemon.config";
std::filesystem::path MachineSettingsFile();

}  // namespace settings
