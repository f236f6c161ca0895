#pragma once
// Turns the texts of a grid layout into another language for a language
// pack: every column caption (HeaderText) and page text (Text) that the
// glossary lists is replaced; anything else, formats and font names
// included, stays as it is. The build runs this over each layout a pack
// does not bring in its own translation.
//
//   <Glossary><Term From="文档名称" To="Document"/></Glossary>
//
// Thread safety: pure functions over the caller's data.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

class XMLNode;

namespace resources {

using Glossary = std::map<std::u16string, std::u16string>;

// False when the text holds no Glossary element.
bool ParseGlossary(std::string_view utf8, Glossary& glossary);
// The number of texts replaced below node.
size_t TranslateLayout(XMLNode& node, const Glossary& glossary);

}  // namespace resources
