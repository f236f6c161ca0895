/*
 * Reads From and To pairs out of XML into a map, then walks a layout tree depth first and swaps
 * each caption or text that equals a From value as a whole, counting the swaps.
 */
#include "resources/LayoutTranslation.h"

#include "serialization/XmlDocument.h"

namespace resources {
namespace {

bool IsTranslated(std::u16string_view name) { return name == u"HeaderText" || name == u"Text"; }

}  // namespace

bool ParseGlossary(std::string_view utf8, Glossary& glossary) {
  XMLDocument doc;
  if (!doc.LoadBytes(utf8)) return false;
  const XMLNode* root = doc.GetRootElement();
  if (!root || root->GetName() != u"Glossary") return false;
  for (const auto& child : root->GetChildren()) {
    if (child->GetType() != XMLNode::kElement || child->GetName() != u"Term") continue;
    const XMLAttribute* from = child->FindAttribute(u"From");
    const XMLAttribute* to = child->FindAttribute(u"To");
    // emplace keeps the first of two terms with the same From; an empty To is accepted and blanks
    // the text.
    if (from && to && !from->value.empty()) glossary.emplace(from->value, to->value);
  }
  return true;
}

size_t TranslateLayout(XMLNode& node, const Glossary& glossary) {
  size_t replaced = 0;
  for (const XMLAttribute& attribute : node.GetAttributes()) {
    if (!IsTranslated(attribute.name)) continue;
    const auto it = glossary.find(attribute.value);
    if (it == glossary.end()) continue;
    node.SetAttribute(attribute.name, it->second);
    ++replaced;
  }
  // The same two names count as elements too: a node with a listed HeaderText attribute and a
  // listed Text child element adds 2 to the result.
  if (node.GetType() == XMLNode::kElement && IsTranslated(node.GetName())) {
    const auto it = glossary.find(node.GetText());
    if (it != glossary.end()) {
      node.SetText(it->second);
      ++replaced;
    }
  }
  for (const auto& child : node.GetChildren()) replaced += TranslateLayout(*child, glossary);
  return replaced;
}

}  // namespace resources
