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

#include "serialization/XmlDocument.h"

namespace gridtest {

inline std::string ReadLayoutFile(uint32_t id) {
  std::ifstream in(std::filesystem::path(VEXA_LAYOUT_DIR) / (std::to_string(id) + ".xml"), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void InstallLayoutLoader() {
  XMLDocument::SetResourceLoader([](uint32_t id, std::string& utf8) {
    utf8 = ReadLayoutFile(id);
    return !utf8.empty();
  });
}

}  // namespace gridtest

#define VEXA_GRID_TEST_MAIN(TestClass)                                           \
  int main(int argc, char** argv) {                                              \
    char runtime[] = "/tmp/vexa-grid-test-XXXXXX";                               \
    if (!mkdtemp(runtime)) return 2;                                             \
    setenv("XDG_RUNTIME_DIR", runtime, 1);                                       \
    setenv("QT_QPA_PLATFORM", "offscreen", 1);                                   \
    int result = 0;                                                              \
    {                                                                            \
      QApplication app(argc, argv);                                              \
      gridtest::InstallLayoutLoader();                                           \
      TestClass test;                                                            \
      result = QTest::qExec(&test, argc, argv);                                  \
      XMLDocument::SetResourceLoader(nullptr);                                   \
    }                                                                            \
    std::error_code error;                                                       \
    std::filesystem::remove_all(runtime, error);                                 \
    if (error) {                                                                 \
      fprintf(stderr, "cannot remove %s: %s\n", runtime, error.message().c_str()); \
      if (result == 0) result = 3;                                               \
    }                                                                            \
    return result;                                                               \
  }
