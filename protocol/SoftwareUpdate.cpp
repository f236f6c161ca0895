/*
 * Asks the server for an installer, downloads it and starts it, giving up at the first step that
 * fails. Both public overloads lead to the same Check; only the one given a CRefusedUpdates can
 * stop a known offer before its download. What gets remembered is decided by IsRefusal, so an
 * offer whose download or start failed is tried again at the next check.
 */
#include "protocol/SoftwareUpdate.h"

#include "platform/ScratchFolder.h"
#include "platform/SystemLog.h"
#include "platform/TempFile.h"
#include "platform/Version.h"
#include "protocol/UpdateVersion.h"
#include "serialization/Strings.h"

bool CRefusedUpdates::Contains(const CUpgradePack& pack) const {
  std::lock_guard<std::mutex> hold(m_lock);
  // The version is matched as text, so a new version under a known ID, or the same one written
  // differently ("1.0" and "1,0"), counts as another offer.
  return m_refused.count({pack.ID, pack.Version}) != 0;
}

void CRefusedUpdates::Add(const CUpgradePack& pack) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_refused.insert({pack.ID, pack.Version});
}

bool IsRefusal(UpdateResult result) {
  return result == UpdateResult::kRefusedDowngrade || result == UpdateResult::kVerificationFailed ||
         result == UpdateResult::kElevationRefused || result == UpdateResult::kAlreadyRefused;
}

namespace {

UpdateResult Check(CVexaUserClient& client, IProgressBase& progress, const std::string& tempFolder,
                   CRefusedUpdates* refused) {
  if (!client.IsConnected()) return UpdateResult::kNoUpdate;
  CUpgradePack pack;
  if (!client.CheckUpgrade(kDaemonPackageType, pack, GetNullProgress())) return UpdateResult::kNoUpdate;
  // Tested before the version comparison, so a repeated downgrade offer writes no second warning.
  if (refused && refused->Contains(pack)) return UpdateResult::kAlreadyRefused;
  auto refuse = [&](UpdateResult result) {
    if (refused && IsRefusal(result)) refused->Add(pack);
    return result;
  };

  // A validly signed old installer would bring back what it fixed since.
  if (!IsNewerVersion(pack.Version, platform::version::kFileVersion)) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, "software update " + Utf16ToUtf8(pack.Version) +
                                                               " refused: not newer than " +
                                                               platform::version::kFileVersion);
    return refuse(UpdateResult::kRefusedDowngrade);
  }

  // Lives until Check returns, so the installer is still in place while StartUpdate works on it.
  platform::ScratchFolder folder;
  if (!folder.Create(tempFolder, "vexa-download")) return UpdateResult::kDownloadFailed;
  const std::string download = platform::CreateUniqueTempFile(folder.Path());
  if (download.empty()) return UpdateResult::kDownloadFailed;
  if (!client.DownloadUpgrade(pack.ID, Utf8ToUtf16(download), progress)) return UpdateResult::kDownloadFailed;

  switch (CVexaUserClient::StartUpdate(Utf8ToUtf16(download))) {
    case CVexaUserClient::UpdateStart::kStarted: return UpdateResult::kStarted;
    case CVexaUserClient::UpdateStart::kNotVerified: return refuse(UpdateResult::kVerificationFailed);
    case CVexaUserClient::UpdateStart::kElevationRefused: return refuse(UpdateResult::kElevationRefused);
    // Neither outcome speaks against the offer itself, so both bypass refuse and leave it
    // unrecorded.
    case CVexaUserClient::UpdateStart::kPathRefused:
    case CVexaUserClient::UpdateStart::kStartFailed: break;
  }
  return UpdateResult::kStartFailed;
}

}  // namespace

UpdateResult CheckForUpdate(CVexaUserClient& client, IProgressBase& progress, const std::string& tempFolder) {
  return Check(client, progress, tempFolder, nullptr);
}

UpdateResult CheckForUpdate(CVexaUserClient& client, IProgressBase& progress, const std::string& tempFolder,
                            CRefusedUpdates& refused) {
  return Check(client, progress, tempFolder, &refused);
}
