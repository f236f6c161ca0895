#include "protocol/SoftwareUpdate.h"

#include "platform/ScratchFolder.h"
#include "platform/SystemLog.h"
#include "platform/TempFile.h"
#include "platform/Version.h"
#include "protocol/UpdateVersion.h"
#include "serialization/Strings.h"

UpdateResult CheckForUpdate(CVexaUserClient& client, IProgressBase& progress, const std::string& tempFolder) {
  if (!client.IsConnected()) return UpdateResult::kNoUpdate;
  CUpgradePack pack;
  if (!client.CheckUpgrade(kDaemonPackageType, pack, GetNullProgress())) return UpdateResult::kNoUpdate;

  // A validly signed old installer would bring back what it fixed since.
  if (!IsNewerVersion(pack.Version, platform::version::kFileVersion)) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, "software update " + Utf16ToUtf8(pack.Version) +
                                                               " refused: not newer than " +
                                                               platform::version::kFileVersion);
    return UpdateResult::kRefusedDowngrade;
  }

  platform::ScratchFolder folder;
  if (!folder.Create(tempFolder, "vexa-download")) return UpdateResult::kDownloadFailed;
  const std::string download = platform::CreateUniqueTempFile(folder.Path());
  if (download.empty()) return UpdateResult::kDownloadFailed;
  if (!client.DownloadUpgrade(pack.ID, Utf8ToUtf16(download), progress)) return UpdateResult::kDownloadFailed;

  switch (CVexaUserClient::StartUpdate(Utf8ToUtf16(download))) {
    case CVexaUserClient::UpdateStart::kStarted: return UpdateResult::kStarted;
    case CVexaUserClient::UpdateStart::kNotVerified: return UpdateResult::kVerificationFailed;
    case CVexaUserClient::UpdateStart::kElevationRefused: return UpdateResult::kElevationRefused;
    case CVexaUserClient::UpdateStart::kPathRefused:
    case CVexaUserClient::UpdateStart::kStartFailed: break;
  }
  return UpdateResult::kStartFailed;
}
