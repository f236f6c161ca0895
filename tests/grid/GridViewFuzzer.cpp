// Arbitrary bytes as a grid layout of a language pack, given to the grid
// control itself: the layout loaded, rows set, the control painted. The
// column tree's bounds keep the header and the painting within the
// control, whatever the document says.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include <QApplication>
#include <QPixmap>

#include "grid/GridViewImpl.h"

namespace {

struct FuzzApp {
  std::filesystem::path runtime;
  int argc = 1;
  char name[16] = "grid_fuzzer";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> app;
  std::unique_ptr<CGridViewImpl> grid;
};

FuzzApp& App() {
  static FuzzApp fuzz;
  return fuzz;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzApp& fuzz = App();
  char runtime[] = "/tmp/vexa-grid-fuzz-XXXXXX";
  if (!mkdtemp(runtime)) std::abort();
  fuzz.runtime = runtime;
  setenv("XDG_RUNTIME_DIR", runtime, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  fuzz.app = std::make_unique<QApplication>(fuzz.argc, fuzz.argv);
  fuzz.grid = std::make_unique<CGridViewImpl>();
  fuzz.grid->resize(360, 180);
  // Before Qt's own statics go, which were made after App().
  std::atexit([] {
    App().grid.reset();
    App().app.reset();
    std::error_code error;
    std::filesystem::remove_all(App().runtime, error);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CGridViewImpl& grid = *App().grid;
  grid.LoadLayoutText(std::string_view(reinterpret_cast<const char*>(data), size));
  grid.SetRowCount(static_cast<int>(size % 40));
  // Scrolled to the last column, as a user may.
  grid.SetTopRow(grid.GetRowCount());
  const QPixmap painted = grid.grab();
  if (painted.isNull()) std::abort();
  return 0;
}
