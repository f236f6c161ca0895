// vexa-translate-layout GLOSSARY IN OUT: writes the layout IN with its
// texts translated by GLOSSARY to OUT; the build makes the language packs'
// layouts with it. Exit status 1 when anything cannot be read or written.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "resources/LayoutTranslation.h"
#include "serialization/XmlDocument.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vexa-translate-layout GLOSSARY IN OUT\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  resources::Glossary glossary;
  if (!in || !resources::ParseGlossary(text.str(), glossary)) {
    std::fprintf(stderr, "vexa-translate-layout: %s is no glossary\n", argv[1]);
    return 1;
  }
  XMLDocument layout;
  if (!layout.Load(argv[2]) || !layout.GetRootElement()) {
    std::fprintf(stderr, "vexa-translate-layout: %s is no layout\n", argv[2]);
    return 1;
  }
  resources::TranslateLayout(layout, glossary);
  if (!layout.Save(argv[3])) {
    std::fprintf(stderr, "vexa-translate-layout: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
