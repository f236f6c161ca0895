#pragma once
// Where the running program is and where the user's own data goes.
#include <filesystem>

namespace platform {

// The running program's path; empty when the system does not tell.
std::filesystem::path ExecutablePath();
// The per-user data folder: $XDG_DATA_HOME when it is absolute, else
// ~/.local/share; empty when neither is known.
std::filesystem::path UserDataFolder();
// The per-user state folder (what should outlive a restart but is no
// document): $XDG_STATE_HOME when it is absolute, else ~/.local/state;
// empty when neither is known.
std::filesystem::path UserStateFolder();

}  // namespace platform
