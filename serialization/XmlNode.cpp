/*
 * Holds the XML tree and turns it back into text. Each node owns its children through unique_ptr
 * and keeps plain pointers to its parent and document, so removing a node destroys its whole
 * subtree. Write walks the tree recursively, passing names, values and text through AppendEscaped;
 * Unescape is the reverse step for markup being read. Both use one entity table, so a character
 * added there must also be added to the test in AppendEscaped.
 */
#include "serialization/XmlNode.h"

#include <algorithm>

namespace {

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Expects a character that IsHexDigit accepts; whatever is not 0-9 or a-f is taken as A-F.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return c - u'A' + 10;
}

// "&#xHHHH;" at s[i]: exactly eight characters, four hexadecimal digits.
bool IsFourDigitReference(std::u16string_view s, size_t i) {
  // The length test comes first, so the indexing after it stays inside the view.
  return i + 8 <= s.size() && s[i] == u'&' && s[i + 1] == u'#' && s[i + 2] == u'x' &&
         IsHexDigit(s[i + 3]) && IsHexDigit(s[i + 4]) && IsHexDigit(s[i + 5]) &&
         IsHexDigit(s[i + 6]) && s[i + 7] == u';';
}

struct Entity {
  char16_t ch;
  std::u16string_view text;
};

// Writer and parser share this table, in this order.
constexpr Entity kEntities[] = {
    {u'&', u"&amp;"},  {u'"', u"&quot;"}, {u'\'', u"&apos;"}, {u'<', u"&lt;"},
    {u'>', u"&gt;"},   {u'\n', u"&#xA;"}, {u'\r', u"&#xD;"},  {u'\t', u"&#x9;"},
};

void AppendTabs(std::u16string& out, int depth) { out.append(static_cast<size_t>(depth), u'\t'); }

}  // namespace

XMLNode::XMLNode(uint32_t type, std::u16string name, XMLNode* parent, XMLDocument* document)
    : m_name(std::move(name)), m_parent(parent), m_document(document), m_type(type) {}

XMLNode::~XMLNode() = default;

// Takes ownership without setting the parent pointer, so the child must have been built with this
// node as its parent. The returned pointer stays good while m_children grows, since the nodes
// themselves do not move.
XMLNode* XMLNode::AdoptChild(std::unique_ptr<XMLNode> child) {
  m_children.push_back(std::move(child));
  return m_children.back().get();
}

XMLNode* XMLNode::AppendChild(uint32_t type, std::u16string_view name) {
  return AdoptChild(std::make_unique<XMLNode>(type, std::u16string(name), this, m_document));
}

XMLNode* XMLNode::InsertChild(size_t index, uint32_t type, std::u16string_view name) {
  // An index past the end appends.
  index = std::min(index, m_children.size());
  auto it = m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(index),
                              std::make_unique<XMLNode>(type, std::u16string(name), this, m_document));
  return it->get();
}

// Returns the first child with that name, whatever its node type; with create set, a missing one
// is appended as an element.
XMLNode* XMLNode::FindChild(std::u16string_view name, bool create) {
  for (const auto& child : m_children) {
    if (child->m_name == name) return child.get();
  }
  return create ? AppendChild(kElement, name) : nullptr;
}

// Follows a backslash path one child per segment: "GridView\\Header" finds GridView, then Header
// below it. Empty segments are skipped, so an empty path gives this node and a leading backslash
// changes nothing. A missing child makes node null, which ends the loop.
XMLNode* XMLNode::SelectNode(std::u16string_view path) {
  XMLNode* node = this;
  while (node) {
    const size_t end = path.find(u'\\');
    const std::u16string_view segment = path.substr(0, end);
    if (!segment.empty()) node = node->FindChild(segment);
    if (end == std::u16string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return node;
}

void XMLNode::SetAttribute(std::u16string_view name, std::u16string_view value) {
  for (auto& attribute : m_attributes) {
    if (attribute.name == name) {
      // Replacing the value in place keeps the attribute's position in the written output.
      attribute.value = value;
      return;
    }
  }
  // Growing the vector can move the attributes, so pointers from FindAttribute do not outlast this
  // call.
  m_attributes.push_back({std::u16string(name), std::u16string(value), this});
}

const XMLAttribute* XMLNode::FindAttribute(std::u16string_view name) const {
  for (const auto& attribute : m_attributes) {
    if (attribute.name == name) return &attribute;
  }
  return nullptr;
}

XMLNode* XMLNode::AddComment(std::u16string_view text) {
  XMLNode* comment = AppendChild(kComment, u"#COMMENT");
  comment->m_text = text;
  return comment;
}

// Searches direct children only. On success the node and everything below it are destroyed, so the
// caller's pointer is dead afterwards.
bool XMLNode::RemoveChild(XMLNode* node) {
  auto it = std::find_if(m_children.begin(), m_children.end(),
                         [node](const auto& child) { return child.get() == node; });
  if (it == m_children.end()) return false;
  m_children.erase(it);
  return true;
}

// Leaves the name and the text of the node itself in place.
void XMLNode::Clear() {
  m_attributes.clear();
  m_children.clear();
}

// Copies unescaped stretches in one piece. For "a<b" the loop stops at index 1, appends "a" and
// "&lt;", and sets run to 2; the final append adds "b".
void XMLNode::AppendEscaped(std::u16string& out, std::u16string_view s) {
  const size_t n = s.size();
  size_t run = 0;  // start of the characters not yet copied
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = s[i];
    if (c != u'&' && c != u'"' && c != u'\'' && c != u'<' && c != u'>' && c != u'\n' &&
        c != u'\r' && c != u'\t') {
      continue;
    }
    out.append(s.substr(run, i - run));
    // A four-digit reference already in the text, such as "&#x0041;", passes through whole;
    // escaping its ampersand would give "&amp;#x0041;".
    if (c == u'&' && IsFourDigitReference(s, i)) {
      out.append(s.substr(i, 8));
      // The loop's own increment supplies the eighth character.
      i += 7;
    } else {
      for (const Entity& e : kEntities) {
        if (e.ch == c) {
          out.append(e.text);
          break;
        }
      }
    }
    run = i + 1;
  }
  out.append(s.substr(run));
}

std::u16string XMLNode::Unescape(std::u16string_view s) {
  size_t amp = s.find(u'&');
  // Text without an ampersand has nothing to decode and is copied straight away.
  if (amp == std::u16string_view::npos) return std::u16string(s);
  std::u16string out;
  out.reserve(s.size());
  out.append(s.substr(0, amp));
  for (size_t i = amp; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c != u'&') {
      out.push_back(c);
      continue;
    }
    if (IsFourDigitReference(s, i)) {
      // Each digit fills four bits: "&#x4E2D;" gives 0x4000 | 0x0E00 | 0x0020 | 0x000D = 0x4E2D,
      // one UTF-16 unit. A character beyond 0xFFFF therefore takes two references, one for each
      // surrogate.
      out.push_back(static_cast<char16_t>((HexValue(s[i + 3]) << 12) | (HexValue(s[i + 4]) << 8) |
                                          (HexValue(s[i + 5]) << 4) | HexValue(s[i + 6])));
      i += 7;
      continue;
    }
    bool decoded = false;
    for (const Entity& e : kEntities) {
      // Each entity text ends in a semicolon and none begins another, so at most one entry
      // matches. Short forms such as "&#xA;" are decoded here, not by the four-digit branch.
      if (s.substr(i, e.text.size()) == e.text) {
        out.push_back(e.ch);
        // Skipping the whole entity prevents double decoding: "&amp;lt;" yields "&lt;", not "<".
        i += e.text.size() - 1;
        decoded = true;
        break;
      }
    }
    // An ampersand that starts no known entity is kept as plain text.
    if (!decoded) out.push_back(c);
  }
  return out;
}

void XMLNode::WriteAttributes(std::u16string& out) const {
  for (const auto& attribute : m_attributes) {
    out.push_back(u' ');
    AppendEscaped(out, attribute.name);
    out.append(u"=\"");
    AppendEscaped(out, attribute.value);
    out.push_back(u'"');
  }
}

// Writes one node with its subtree, each ending in a line feed. An element a holding b with text 1
// becomes "<a>", then a tab and "<b>1</b>", then "</a>", on three lines.
void XMLNode::Write(std::u16string& out, int depth) const {
  if (m_type == kDocument) {
    // Two passes put processing instructions first, so the declaration leads the output wherever
    // it sits among the children.
    for (const auto& child : m_children) {
      if (child->m_type == kProcessingInstruction) child->Write(out, 0);
    }
    for (const auto& child : m_children) {
      if (child->m_type != kProcessingInstruction) child->Write(out, 0);
    }
    return;
  }
  AppendTabs(out, depth);
  switch (m_type) {
    case kCData:
      out.append(u"<![CDATA[");
      // Escaping applies inside CDATA too: a "]]>" in the text is written as "]]&gt;" and cannot
      // close the section early. The same holds for "-->" in a comment.
      AppendEscaped(out, m_text);
      out.append(u"]]>");
      break;
    case kProcessingInstruction:
      out.append(u"<?");
      AppendEscaped(out, m_name);
      WriteAttributes(out);
      out.append(u" ?>");
      break;
    case kComment:
      out.append(u"<!--");
      AppendEscaped(out, m_text);
      out.append(u"-->");
      break;
    default: {
      out.push_back(u'<');
      AppendEscaped(out, m_name);
      WriteAttributes(out);
      const bool hasChildren = !m_children.empty();
      if (!hasChildren && m_text.empty()) {
        out.append(u" />");
        break;
      }
      out.push_back(u'>');
      if (hasChildren) {
        out.push_back(u'\n');
        for (const auto& child : m_children) child->Write(out, depth + 1);
      }
      if (!m_text.empty()) {
        // Text beside children gets an indented line of its own after them. Without children it
        // stands directly between the tags, so no layout whitespace is added to the value.
        if (hasChildren) AppendTabs(out, depth + 1);
        AppendEscaped(out, m_text);
        if (hasChildren) out.push_back(u'\n');
      }
      if (hasChildren) AppendTabs(out, depth);
      out.append(u"</");
      AppendEscaped(out, m_name);
      out.push_back(u'>');
      break;
    }
  }
  out.push_back(u'\n');
}
