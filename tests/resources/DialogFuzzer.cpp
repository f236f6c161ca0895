// Arbitrary bytes as a dialog (.ui) of a language pack, loaded as the
// program loads it: through the resource instance of a tree that holds the
// file, with a factory for the program's own control classes, then looked
// through for the controls the dialogs' owners ask for. The same bytes as
// the tree's layout go through the instance's layout check. Nothing may
// crash; what does not load is left to the fallback (here: none).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLineEdit>

#include "resources/ResourceInstance.h"

namespace {

constexpr uint32_t kDialogId = 101;
constexpr uint32_t kLayoutId = 217;

struct FuzzApp {
  std::filesystem::path root;
  int argc = 1;
  char name[16] = "dialog_fuzzer";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> app;
};

FuzzApp& App() {
  static FuzzApp fuzz;
  return fuzz;
}

bool WriteAll(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  return out.good();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzApp& fuzz = App();
  char scratch[] = "/tmp/vexa-dialog-fuzz-XXXXXX";
  if (!mkdtemp(scratch)) std::abort();
  fuzz.root = scratch;
  std::filesystem::create_directories(fuzz.root / "runtime");
  std::filesystem::permissions(fuzz.root / "runtime", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(fuzz.root / "tree" / "dialogs");
  std::filesystem::create_directories(fuzz.root / "tree" / "layouts");
  setenv("XDG_RUNTIME_DIR", (fuzz.root / "runtime").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  fuzz.app = std::make_unique<QApplication>(fuzz.argc, fuzz.argv);
  // The application goes before Qt's own statics, which were made after
  // App(); the scratch folder when the run ends.
  std::atexit([] {
    App().app.reset();
    std::error_code error;
    std::filesystem::remove_all(App().root, error);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path tree = App().root / "tree";
  if (!WriteAll(tree / "dialogs" / (std::to_string(kDialogId) + ".ui"), data, size) ||
      !WriteAll(tree / "layouts" / (std::to_string(kLayoutId) + ".xml"), data, size))
    std::abort();
  CResourceInstance instance(QString::fromStdString(tree.string()), nullptr);
  const CResourceInstance::WidgetFactory factory = [](const QString& className, QWidget* parent,
                                                      const QString&) -> QWidget* {
    // Owned by its parent, or by the loader's caller when it is the top.
    return className == QLatin1String("CBannerCtrl") ? new QFrame(parent) : nullptr;
  };
  if (std::unique_ptr<QWidget> dialog = instance.Dialog(kDialogId, nullptr, factory)) {
    dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) edit->setText(QStringLiteral("x"));
  }
  std::string layout;
  instance.Layout(kLayoutId, layout);
  QCoreApplication::processEvents();
  return 0;
}
