#pragma once
// XmlParser: turns UTF-16 markup into children of an XMLDocument. Used only
// by XMLDocument; see there for what is kept of malformed input.
//
// Recursion follows element nesting and stops at XMLDocument::kMaxDepth;
// deeper subtrees are skipped by a loop, not by recursion.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "serialization/XmlDocument.h"
#include "serialization/XmlNode.h"

class XmlParser final {
 public:
  XmlParser(std::u16string_view text, XMLDocument* document);

  // Appends the prolog, comments and the first element to document.
  void ParseDocument();
  // What was dropped while parsing: the worst defect seen.
  XmlDefect Defect() const { return m_defect; }

 private:
  bool AtEnd() const { return m_pos >= m_text.size(); }
  bool LookingAt(std::u16string_view s) const;
  void SkipBlanks();
  void SkipPast(std::u16string_view marker);
  // At '<' of a start tag: parses the element and appends it to parent
  // unless it is malformed.
  void ParseElement(XMLNode& parent, int depth);
  // Attributes up to '>' or "/>" (or "?>" for an instruction). Returns false
  // on malformed markup.
  bool ParseAttributes(XMLNode& node, bool instruction, bool& selfClosed);
  using AttributeIndex = std::unordered_map<std::u16string, size_t>;
  static constexpr size_t kIndexedAttributes = 16;
  void AddAttribute(XMLNode& node, std::u16string name, std::u16string value, AttributeIndex& index);
  void ParseInstruction(XMLNode* parent);
  void ParseMarkupChild(XMLNode* parent, uint32_t type, std::u16string_view open,
                        std::u16string_view close);
  // Skips one element and everything inside it, without building nodes.
  void SkipElement();
  bool IsOpen(std::u16string_view name) const;
  void Note(XmlDefect defect) {
    if (defect > m_defect) m_defect = defect;
  }
  // m_text.find(needle, from), remembering where a needle is known absent.
  size_t Find(std::u16string_view needle, size_t from);

  struct Miss {
    std::u16string_view needle;
    size_t from;
  };

  std::u16string_view m_text;
  size_t m_pos = 0;
  XMLDocument* m_document;
  std::vector<std::u16string_view> m_open;
  std::vector<Miss> m_misses;
  XmlDefect m_defect = XmlDefect::kNone;
};
