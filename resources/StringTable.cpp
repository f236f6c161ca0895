#include "resources/StringTable.h"

#include "serialization/XmlDocument.h"

namespace resources {
namespace {

bool ParseId(const XMLNode& node, uint32_t& id) {
  const XMLAttribute* attribute = node.FindAttribute(u"ID");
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
      if (!ParseId(*child, entry.id)) entry.id = 0;
      entry.text = TextAttribute(*child);
      if (entry.id == 0) entry.text.clear();
    } else if (child->GetName() == u"Popup") {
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

}  // namespace

std::u16string DecodeEscapes(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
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
  XMLDocument doc;
  if (!doc.LoadBytes(utf8)) return false;
  const XMLNode* root = doc.GetRootElement();
  if (!root || root->GetName() != u"StringTable") return false;
  for (const auto& child : root->GetChildren()) {
    uint32_t id = 0;
    if (child->GetType() != XMLNode::kElement || child->GetName() != u"String" || !ParseId(*child, id)) continue;
    strings.emplace(id, DecodeEscapes(child->GetText()));
  }
  return true;
}

bool ParseMenus(std::string_view utf8, MenuMap& menus) {
  XMLDocument doc;
  if (!doc.LoadBytes(utf8)) return false;
  const XMLNode* root = doc.GetRootElement();
  if (!root || root->GetName() != u"Menus") return false;
  for (const auto& child : root->GetChildren()) {
    uint32_t id = 0;
    if (child->GetType() != XMLNode::kElement || child->GetName() != u"Menu" || !ParseId(*child, id)) continue;
    CMenuEntry menu;
    menu.id = id;
    menu.popup = true;
    ReadMenuItems(*child, 1, menu.children);
    menus.emplace(id, std::move(menu));
  }
  return true;
}

}  // namespace resources
