// Starting a downloaded software update: nothing runs that the publisher
// did not sign, and only the signed content, written afresh where only this
// user can reach it, is handed to the elevation.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/Elevation.h"
#include "platform/FileAccess.h"
#include "platform/ScratchFolder.h"
#include "platform/SystemLog.h"
#include "protocol/InstallerSignature.h"
#include "protocol/MessagePump.h"
#include "protocol/VexaUserClient.h"
#include "serialization/Strings.h"
#include "protocol/ClientLimits.h"

namespace {

// The longest path the update accepts, as the shell's path buffer holds it.
constexpr size_t kMaxInstallerPath = 259;

const char* Reason(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::kVerified: return "verified";
    case SignatureCheck::kUnreadable: return "the file or the publisher certificate cannot be read";
    case SignatureCheck::kTooLarge: return "the file is too large";
    case SignatureCheck::kNotSigned: return "the file is not signed";
    case SignatureCheck::kInvalid: return "the signature or the signer is not valid";
    case SignatureCheck::kUnwritable: return "the verified installer cannot be written";
  }
  return "unknown";
}

}  // namespace

bool CVexaUserClient::RunUpdate(const std::u16string& path) { return StartUpdate(path) == UpdateStart::kStarted; }

CVexaUserClient::UpdateStart CVexaUserClient::StartUpdate(const std::u16string& path) {
  if (path.empty() || path.size() > kMaxInstallerPath) return UpdateStart::kPathRefused;
  const std::string file = Utf16ToUtf8(path);

  // The verified copy takes the downloaded file's name with the extension
  // of a runnable installer, in a folder of its own.
  const std::filesystem::path downloaded(file);
  std::string stem = downloaded.stem().string();
  if (stem.empty()) stem = "installer";
  // Shared with the clean-up, which may run after this call has returned.
  auto folder = std::make_shared<platform::ScratchFolder>();
  if (!folder->Create(platform::TemporaryFolder(), "vexa-update")) {
    platform::WriteSystemLog(platform::LogLevel::kError, "software update: cannot make a private folder");
    return UpdateStart::kStartFailed;
  }
  const std::string installer = folder->Path() + "/" + stem + ".run";

  const CClientLimits limits = GetClientLimits();
  const std::string& publisher = limits.publisherCert;
  const uint64_t bound = limits.maxUpdateBytes;
  SignatureCheck check;
  {
    // The content is written as it is verified, into the fresh private
    // folder; unless it verifies, the folder goes with it unrun.
    std::ofstream out(installer, std::ios::binary | std::ios::trunc);
    check = out.is_open() ? VerifyInstallerSignature(file, publisher, out, bound) : SignatureCheck::kUnwritable;
    out.close();
    if (check == SignatureCheck::kVerified && out.fail()) check = SignatureCheck::kUnwritable;
  }
  if (check != SignatureCheck::kVerified) {
    platform::WriteSystemLog(platform::LogLevel::kWarning,
                             "software update " + file + " refused: " + Reason(check));
    return check == SignatureCheck::kUnwritable ? UpdateStart::kStartFailed : UpdateStart::kNotVerified;
  }
  std::error_code failed;
  std::filesystem::permissions(installer, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               failed);
  if (failed) {
    platform::WriteSystemLog(platform::LogLevel::kError, "software update: cannot make the installer runnable");
    return UpdateStart::kStartFailed;
  }

  // The folder goes once the installer (or the refused elevation) is over.
  const platform::ElevatedStart started = platform::StartElevated(installer, PumpMessages, [folder] {
    const std::string path = folder->Path();
    if (!folder->Remove()) {
      platform::WriteSystemLog(platform::LogLevel::kWarning, "software update: cannot remove " + path);
    }
  });
  switch (started) {
    case platform::ElevatedStart::kStarted: return UpdateStart::kStarted;
    case platform::ElevatedStart::kRefused: return UpdateStart::kElevationRefused;
    case platform::ElevatedStart::kFailed: break;
  }
  platform::WriteSystemLog(platform::LogLevel::kError,
                           "software update: cannot run " + platform::ElevatorPath());
  return UpdateStart::kStartFailed;
}
