/*
 * Chooses the source of the interface's texts and layouts: the built-in resource tree, or a
 * language pack found beside the executable. SelectLanguage first returns to the built-in tree,
 * then finds, checks, registers and loads the pack; a failure at any of these steps leaves the
 * built-in tree in use. All functions share one process-wide CLanguageState and take no lock.
 */
#include "resources/LanguagePack.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QResource>
#include <QTranslator>

#include <cstdio>
#include <memory>

#include "platform/SystemLog.h"
#include "resources/LanguageIds.h"
#include "resources/ResourceInstance.h"
#include "resources/ResourcePack.h"
#include "serialization/XmlDocument.h"

// The generated built-in tree; a static library drops it unless named.
static void InitBuiltinTree() { Q_INIT_RESOURCE(vexa_builtin); }

namespace {

// A root of its own keeps the pack's paths apart from the built-in tree; unregistering must pass
// the same root.
const QString kPackRoot = QStringLiteral("/vexa-pack");

// Members are destroyed from last to first, so pack goes before packBytes and before builtin,
// whose address it was given.
struct CLanguageState {
  std::unique_ptr<CResourceInstance> builtin;
  // The pack's bytes stay mapped while Qt serves them.
  QByteArray packBytes;
  // Null while the built-in resources are in use.
  std::unique_ptr<CResourceInstance> pack;
  // Owned here, because Qt does not take ownership of an installed translator.
  std::unique_ptr<QTranslator> qtTranslator;
  uint32_t langId = 0x0804;
};

CLanguageState& State() {
  static CLanguageState state;
  return state;
}

CResourceInstance& Builtin() {
  CLanguageState& state = State();
  if (!state.builtin) {
    // Must run before Load, which reads from this tree.
    InitBuiltinTree();
    state.builtin = std::make_unique<CResourceInstance>(QStringLiteral(":"), nullptr);
    state.builtin->Load();
  }
  return *state.builtin;
}

void DropPack() {
  CLanguageState& state = State();
  if (!state.pack) return;
  // The order matters: the instance goes first, then the registration, and the bytes last, because
  // Qt refers to them without copying.
  state.pack.reset();
  QResource::unregisterResource(reinterpret_cast<const uchar*>(state.packBytes.constData()), kPackRoot);
  state.packBytes.clear();
}

void InstallLoader() {
  // The loader asks for the current instance on each call, so it follows later language changes.
  XMLDocument::SetResourceLoader([](uint32_t id, std::string& utf8) { return GetResourceInstance().Layout(id, utf8); });
}

void LoadQtTranslations(uint32_t langId) {
  CLanguageState& state = State();
  if (state.qtTranslator) {
    QCoreApplication::removeTranslator(state.qtTranslator.get());
    state.qtTranslator.reset();
  }
  // Without an application object there is nothing to install a translator on.
  if (!QCoreApplication::instance()) return;
  const QLocale locale = resources::LocaleFromLangId(langId);
  if (locale == QLocale::c()) return;
  auto translator = std::make_unique<QTranslator>();
  // For 0x0407 the locale is de_DE, and Qt also tries shorter names such as qtbase_de.
  if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator.get());
    state.qtTranslator = std::move(translator);
  }
}

void Report(const ResourceLogSink& log, const std::string& line) {
  if (log) {
    log(line);
  } else {
    platform::WriteSystemLog(platform::LogLevel::kWarning, line);
  }
}

// Reads the pack whole (bounded) and checks it; empty when refused.
QByteArray ReadPack(const std::filesystem::path& path, std::string& why) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) {
    why = "cannot be read";
    return {};
  }
  if (file.size() > static_cast<qint64>(resources::kMaxPackBytes)) {
    why = "larger than a language pack may be";
    return {};
  }
  // The file may have grown since the size check, so the read is bounded too; the extra byte tells
  // a file over the limit from one exactly at it.
  QByteArray bytes = file.read(static_cast<qint64>(resources::kMaxPackBytes) + 1);
  if (!resources::ValidateResourcePack(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), &why)) {
    return {};
  }
  return bytes;
}

}  // namespace

const CResourceInstance& GetBuiltinResources() { return Builtin(); }

// The reference may point to the pack, which the next selection destroys, so callers must not keep
// it across one.
const CResourceInstance& GetResourceInstance() {
  CLanguageState& state = State();
  if (state.pack) return *state.pack;
  return Builtin();
}

uint32_t GetSelectedLanguage() { return State().langId; }

// Leaves langId and the Qt translator as they were.
void SelectBuiltinResources() {
  Builtin();
  DropPack();
  InstallLoader();
}

namespace resources {

std::filesystem::path SatellitePath(const std::filesystem::path& exe, uint32_t langId) {
  char suffix[16];
  // With app.exe and 0x0C04 the result is app.exe.0c04.MUI: lower-case hex digits, appended after
  // the existing extension.
  std::snprintf(suffix, sizeof(suffix), ".%04x.MUI", static_cast<unsigned>(langId & 0xFFFF));
  std::filesystem::path path = exe;
  path += suffix;
  return path;
}

std::filesystem::path FindSatellite(const std::filesystem::path& exe, uint32_t langId) {
  if (exe.empty()) return std::filesystem::path();
  const std::filesystem::path path = SatellitePath(exe, langId);
  std::error_code ec;
  // The error_code overload turns a file system error into "not found" instead of an exception.
  return std::filesystem::is_regular_file(path, ec) ? path : std::filesystem::path();
}

}  // namespace resources

LanguageSelection SelectLanguage(const std::filesystem::path& exePath, uint32_t langId, const ResourceLogSink& log) {
  CLanguageState& state = State();
  SelectBuiltinResources();
  // Kept even if no pack is found or it is refused, so GetSelectedLanguage returns the requested
  // language.
  state.langId = langId;
  LoadQtTranslations(langId);

  const std::filesystem::path path = resources::FindSatellite(exePath, langId);
  if (path.empty()) return LanguageSelection::kBuiltin;

  std::string why;
  QByteArray bytes = ReadPack(path, why);
  if (!bytes.isEmpty()) {
    // The bytes must reach their lasting place before registration, since Qt keeps the pointer.
    state.packBytes = std::move(bytes);
    if (!QResource::registerResource(reinterpret_cast<const uchar*>(state.packBytes.constData()), kPackRoot)) {
      why = "not accepted by the resource system";
      state.packBytes.clear();
    } else {
      auto pack = std::make_unique<CResourceInstance>(QStringLiteral(":") + kPackRoot, &Builtin());
      if (pack->Load()) {
        state.pack = std::move(pack);
        return LanguageSelection::kPack;
      }
      why = "has no string table";
      // DropPack does nothing while state.pack is null, so the registration has to be undone here.
      QResource::unregisterResource(reinterpret_cast<const uchar*>(state.packBytes.constData()), kPackRoot);
      state.packBytes.clear();
    }
  }
  Report(log, "language pack " + path.string() + " refused (" + why + "); using the built-in texts");
  return LanguageSelection::kRefused;
}
