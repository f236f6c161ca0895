#pragma once
// The check for a software update that runs after a manual login, on every
// new connection and on the user's request: ask the server, refuse an
// offer that is not newer than this program, download the installer into a
// folder only this user can enter, and start it through RunUpdate (which
// verifies its signature first). On kStarted the caller closes the main
// window; on every other result nothing is shown and the daemon runs on.
//
//   ProgressDialog dialog;   // the interface's; shows itself when the download begins
//   if (CheckForUpdate(client, dialog, platform::TemporaryFolder()) == UpdateResult::kStarted)
//     mainWindow.ExitForUpdate();
//
// The progress object serves the download only: it is first touched by the
// download's SetRange(0, 100), the moment to show a dialog; its
// cancellation fails the download. The check itself waits silently. The
// download goes to a fresh 0700 folder under tempFolder that is removed
// before the call returns, whatever the result.
//
// Thread safety: runs on the thread that calls it (the interface thread, or
// the reconnect thread for the check after a reconnection), blocking it.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "protocol/ProgressBase.h"
#include "protocol/VexaUserClient.h"

enum class UpdateResult {
  kNoUpdate,            // not connected, or no package offered
  kRefusedDowngrade,    // the offered version is not newer than ours
  kDownloadFailed,      // including a cancelled download
  kVerificationFailed,  // the installer is not validly signed
  kElevationRefused,    // the user or the policy declined the elevation
  kStartFailed,         // the installer could not be written or started
  kStarted,
  kAlreadyRefused,      // this offer was refused before: not fetched again
};

// The offers refused so far (by package ID and version), kept for a
// session so that each new connection does not fetch the same refused
// installer again. Thread safety: any thread.
class CRefusedUpdates {
 public:
  bool Contains(const CUpgradePack& pack) const;
  void Add(const CUpgradePack& pack);

 private:
  mutable std::mutex m_lock;
  std::set<std::pair<int32_t, std::u16string>> m_refused;
};

// Whether a result refuses the offer itself (rather than failing on the way).
bool IsRefusal(UpdateResult result);

// The package type of this program's installers.
inline constexpr int32_t kDaemonPackageType = 1;

UpdateResult CheckForUpdate(CVexaUserClient& client, IProgressBase& progress, const std::string& tempFolder);
// The same, skipping an offer in refused and adding the one it refuses.
UpdateResult CheckForUpdate(CVexaUserClient& client, IProgressBase& progress, const std::string& tempFolder,
                            CRefusedUpdates& refused);
