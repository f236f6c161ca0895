#pragma once
// Choosing the resource instance at start-up: the built-in tree, or the
// language pack "<executable>.<lang>.MUI" (four lower-case hex digits of
// the language) when it exists beside the executable. A pack is a binary
// Qt resource file; it is checked whole before Qt maps it, and one that is
// damaged, truncated or lacks a string table is refused with one log line
// while the built-in tree stays. A missing pack is no event at all.
//
//   SelectLanguage(platform::ExecutablePath(), GetSettings().UI.LangID);
//
// Selection also installs the instance as the XML library's resource loader
// (layout N is layouts/N.xml of the instance) and loads Qt's own
// translations for the language, so standard buttons read alike.
//
// Call it once the QApplication exists (the translations need it).
//
// Thread safety: interface thread, before the first lookup. The program
// selects once; selecting again (tests do) replaces the previous pack.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

enum class LanguageSelection {
  kBuiltin,   // no pack for the language
  kPack,      // the pack is the resource instance
  kRefused,   // a pack exists but was refused; the built-in tree serves
};

namespace resources {
// "%s.%04x.MUI" of the executable's full path and the language's low 16 bits.
std::filesystem::path SatellitePath(const std::filesystem::path& exe, uint32_t langId);
// That path when the file exists, else empty (the built-in resources serve).
std::filesystem::path FindSatellite(const std::filesystem::path& exe, uint32_t langId);
}  // namespace resources

// Where the refusal of a pack is reported; the program's default is the
// system log.
using ResourceLogSink = std::function<void(const std::string& line)>;

LanguageSelection SelectLanguage(const std::filesystem::path& exePath, uint32_t langId,
                                 const ResourceLogSink& log = {});
// Selects the built-in tree and the loader without looking for a pack.
void SelectBuiltinResources();
// The language of the selection (the configured one, also when the built-in
// tree serves it).
uint32_t GetSelectedLanguage();
