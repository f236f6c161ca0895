/*
 * Turns a fatal signal into a minidump and an XML report on disk. InstallCrashHandler registers
 * OnCrash, which has the collector fill both structures and hands them to SaveCrashFiles. Each
 * file goes through SaveWithFallback on its own, so the two can end up in different folders.
 */
#include "diagnostics/CrashHandler.h"

#include "diagnostics/CrashCollector.h"
#include "platform/Version.h"
#include "platform/system/FatalSignals.h"
#include "platform/system/PrivateFile.h"
#include "platform/system/ProcessFacts.h"
#include "serialization/Strings.h"
#include "serialization/XmlOstream.h"
#include "platform/UserPaths.h"

namespace fs = std::filesystem;

namespace diagnostics {
namespace {

constexpr size_t kMaxProductName = 127;

// The product folder of the per-user data folder, private to the user.
fs::path FallbackFolder(const fs::path& appData) {
  // The empty path tells SaveWithFallback that there is no second place to try.
  if (appData.empty()) return fs::path();
  const fs::path folder = appData / platform::version::kProductName;
  std::error_code ec;
  fs::create_directories(appData, ec);
  // create_directory returns true only if it made the folder, so an existing one keeps its
  // permissions. Errors are not reported here; they show when the write into the folder fails.
  if (fs::create_directory(folder, ec)) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  return folder;
}

// Beside the executable, else in the fallback folder; empty when neither works.
template <class Write>
fs::path SaveWithFallback(const fs::path& exe, const fs::path& appData, const char* extension, Write&& write) {
  fs::path beside = exe;
  beside.replace_extension(extension);
  // Without an exe path, beside is only the extension and would name a file in the working
  // directory, so it is skipped.
  if (!exe.empty() && write(beside)) return beside;
  const fs::path folder = FallbackFolder(appData);
  if (folder.empty()) return fs::path();
  const fs::path elsewhere = folder / fs::path(exe.empty() ? platform::version::kProductName : exe.stem().string())
                                          .concat(extension);
  return write(elsewhere) ? elsewhere : fs::path();
}

void OnCrash(const platform::FatalSignal& signal) {
  CCrashReport report;
  MiniDumpContents dump;
  CollectCrashReport(&signal, report, dump);
  SaveCrashFiles(report, dump, platform::ExecutablePath(), platform::UserDataFolder());
}

}  // namespace

CrashFiles SaveCrashFiles(const CCrashReport& report, const MiniDumpContents& dump, const fs::path& exe,
                          const fs::path& appData) {
  CrashFiles files;
  const std::vector<uint8_t> bytes = BuildMiniDump(dump);
  files.dump = SaveWithFallback(exe, appData, ".dmp", [&](const fs::path& path) {
    return platform::WritePrivateFile(path.string(), bytes.data(), bytes.size());
  });
  COstreamOnXml out(Utf8ToUtf16(std::string(platform::version::kProductName).substr(0, kMaxProductName)));
  // The dump is on disk by now, so a report that cannot be built costs only its own path.
  if (!WriteMembers(report, out)) return files;
  // The report names paths, the command line and the environment: the
  // user's alone, like the dump.
  constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
  files.report = SaveWithFallback(exe, appData, ".dmp.xml",
                                  [&](const fs::path& path) { return out.GetDocument().Save(path, kPrivate); });
  return files;
}

bool InstallCrashHandler() {
  if (platform::ReadTracerPid() != 0) return false;
  return platform::InstallFatalSignalHandler(&OnCrash);
}

}  // namespace diagnostics
