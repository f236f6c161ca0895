#pragma once
// Who this process runs as: its effective user and that account's name,
// and the removal of a file by name (for files the process made itself).
//
// Any thread.
#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// The process's effective user.
uid_t EffectiveUser();
// The name of uid's account; nullopt when the account database has none.
std::optional<std::string> AccountName(uid_t uid);
// Deletes path; true when it is gone (also when it was not there). why says
// the cause on failure.
bool RemoveOwnFile(const std::string& path, std::string& why);

}  // namespace platform
