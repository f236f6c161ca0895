/*
 * Brings up what a grid test needs in a fixed order: folder and environment, application, layout
 * loader, test object. The inner scope ends before the folder is removed, so the application and
 * the test are gone by then. The exit code is the one from qExec, or 2 if the folder cannot be
 * created, or 3 if only its removal failed.
 */
#pragma once
// The main function of the grid's Qt tests: an offscreen platform with a
// private runtime folder, removed again at the end, and the layout documents
// of the source tree as the resource instance.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <QApplication>
#include <QTest>

#include "platform/FileAccess.h"
#include "platform/ScratchFolder.h"
#include "serialization/XmlDocument.h"

namespace gridtest {

// A file that cannot be opened yields an empty string, the same as an empty file.
inline std::string ReadLayoutFile(uint32_t id) {
  std::ifstream in(std::filesystem::path(VEXA_LAYOUT_DIR) / (std::to_string(id) + ".xml"), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void InstallLayoutLoader() {
  // Returning false for empty text reports an id without a document as a failed load.
  XMLDocument::SetResourceLoader([](uint32_t id, std::string& utf8) {
    utf8 = ReadLayoutFile(id);
    return !utf8.empty();
  });
}

}  // namespace gridtest

// Both variables are set before QApplication is constructed, because it picks its platform then;
// the last argument 1 replaces values from the caller's environment. The path is copied before
// Remove so that the message can still name it. A failed removal never hides a failing test, since
// 3 replaces only a result of 0.
#define VEXA_GRID_TEST_MAIN(TestClass)                                           \
  int main(int argc, char** argv) {                                              \
    int result = 0;                                                              \
    {                                                                            \
      platform::ScratchFolder runtime;                                           \
      if (!runtime.Create(platform::TemporaryFolder(), "vexa-grid-test")) return 2; \
      setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);                      \
      setenv("QT_QPA_PLATFORM", "offscreen", 1);                                 \
      {                                                                          \
        QApplication app(argc, argv);                                            \
        gridtest::InstallLayoutLoader();                                         \
        TestClass test;                                                          \
        result = QTest::qExec(&test, argc, argv);                                \
        XMLDocument::SetResourceLoader(nullptr);                                 \
      }                                                                          \
      const std::string path = runtime.Path();                                   \
      if (!runtime.Remove()) {                                                   \
        fprintf(stderr, "cannot remove %s\n", path.c_str());                     \
        if (result == 0) result = 3;                                             \
      }                                                                          \
    }                                                                            \
    return result;                                                               \
  }
