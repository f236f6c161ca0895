/*
 * Turns the XML of a string table or menu file into maps keyed by ID. ForEachNumbered parses the
 * text, checks the root name and hands each direct child with the right name and a valid ID to a
 * visitor; ParseStringTable and ParseMenus supply the visitors, and ReadMenuItems recurses through
 * popups. Both parsers add to the map they are given without clearing it. The document lives only
 * inside ForEachNumbered, so visitors copy what they keep.
 */
#include "resources/StringTable.h"

#include "serialization/XmlDocument.h"

namespace resources {
namespace {

bool ParseId(const XMLNode& node, uint32_t& id) {
  const XMLAttribute* attribute = node.FindAttribute(u"ID");
  // Ten digits reach at most 9999999999, which fits 64 bits, so the range test after the loop sees
  // the true value.
  if (!attribute || attribute->value.empty() || attribute->value.size() > 10) return false;
  uint64_t value = 0;
  for (char16_t c : attribute->value) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + static_cast<uint64_t>(c - u'0');
  }
  if (value > UINT32_MAX) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

std::u16string TextAttribute(const XMLNode& node) {
  const XMLAttribute* attribute = node.FindAttribute(u"Text");
  return attribute ? DecodeEscapes(attribute->value) : std::u16string();
}

void ReadMenuItems(const XMLNode& parent, int depth, std::vector<CMenuEntry>& out) {
  for (const auto& child : parent.GetChildren()) {
    if (child->GetType() != XMLNode::kElement) continue;
    CMenuEntry entry;
    if (child->GetName() == u"Item") {
      // An Item without a valid ID is kept as a separator, and its text is dropped.
      if (!ParseId(*child, entry.id)) entry.id = 0;
      entry.text = TextAttribute(*child);
      if (entry.id == 0) entry.text.clear();
    } else if (child->GetName() == u"Popup") {
      // ParseMenus starts at depth 1, so popups nest seven deep below a menu; one deeper is
      // dropped with its whole content.
      if (depth >= kMaxMenuDepth) continue;
      entry.popup = true;
      entry.text = TextAttribute(*child);
      ReadMenuItems(*child, depth + 1, entry.children);
    } else {
      continue;
    }
    out.push_back(std::move(entry));
  }
}

// Calls visit for every element named element with a valid ID under the
// root element named root; false when the text has no such root.
template <typename Visit>
bool ForEachNumbered(std::string_view utf8, std::u16string_view root, std::u16string_view element, Visit visit) {
  XMLDocument doc;
  if (!doc.LoadBytes(utf8)) return false;
  const XMLNode* top = doc.GetRootElement();
  if (!top || top->GetName() != root) return false;
  for (const auto& child : top->GetChildren()) {
    uint32_t id = 0;
    if (child->GetType() == XMLNode::kElement && child->GetName() == element && ParseId(*child, id)) visit(id, *child);
  }
  return true;
}

}  // namespace

std::u16string DecodeEscapes(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two backslashes and an n give one backslash and an n, since the pair is consumed together;
    // an unknown escape or a final backslash stays as written.
    if (text[i] == u'\\' && i + 1 < text.size()) {
      const char16_t next = text[i + 1];
      if (next == u'n' || next == u't' || next == u'\\') {
        out.push_back(next == u'n' ? u'\n' : next == u't' ? u'\t' : u'\\');
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool ParseStringTable(std::string_view utf8, StringMap& strings) {
  return ForEachNumbered(utf8, u"StringTable", u"String", [&](uint32_t id, const XMLNode& node) {
    strings.emplace(id, DecodeEscapes(node.GetText()));
  });
}

bool ParseMenus(std::string_view utf8, MenuMap& menus) {
  return ForEachNumbered(utf8, u"Menus", u"Menu", [&](uint32_t id, const XMLNode& node) {
    CMenuEntry menu;
    menu.id = id;
    // A top menu carries both its ID and the popup mark, while nested popups keep id 0.
    menu.popup = true;
    ReadMenuItems(node, 1, menu.children);
    menus.emplace(id, std::move(menu));
  });
}

}  // namespace resources
