#pragma once
// The steps that make a file's arrival survive a crash or a power cut: a
// private folder made with its parents, a file or folder flushed to disk,
// a file moved in by rename or, across file systems, copied through a
// temporary name and renamed. The caller flushes the folder once its names
// are as they should be.
//
//   std::string why;
//   if (!platform::MakePrivateFolder(folder, why)) fail(why);
//   if (!platform::LinkOrCopyFileSynced(from, folder + "/a.zip", why) || !platform::SyncPath(folder, why)) fail(why);
//
// Failures return false with a reason in why (English, for the log).
// Callable from any thread.
#include <cstdint>
#include <string>

namespace platform {

// Creates path with its parents; the last folder gets mode 0700 and must be
// a real folder (no link) of the user's.
bool MakePrivateFolder(const std::string& path, std::string& why);
// fsync of a file or folder.
bool SyncPath(const std::string& path, std::string& why);
// Gives the file from a second name to (replacing nothing: to must not
// exist), flushed: a hard link when both are on one file system, else a
// copy through a temporary name beside to ("." + name + ".XXXXXX", mode
// 0600). from stays; the caller removes it once the move is complete.
bool LinkOrCopyFileSynced(const std::string& from, const std::string& to, std::string& why);
// The size of a regular file (no link followed).
bool RegularFileSize(const std::string& path, uint64_t& bytes, std::string& why);

}  // namespace platform
