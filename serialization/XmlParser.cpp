/*
 * Parses markup by recursive descent with one shared cursor, m_pos, which each routine leaves
 * behind what it consumed. ParseDocument chooses a routine by the prefix at the cursor, and
 * ParseElement calls itself for nested elements. A new element belongs to a local pointer and
 * joins its parent only once its end is found, so returning early drops it with everything below
 * it. Damage is recorded through Note and parsing resumes at a later point rather than stopping.
 * The input is held as a view and must outlive the parser.
 */
#include "serialization/XmlParser.h"

#include <memory>

#include "serialization/XmlDocument.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

bool EndsName(char16_t c) { return IsBlank(c) || c == u'/' || c == u'>'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

XmlParser::XmlParser(std::u16string_view text, XMLDocument* document)
    : m_text(text), m_document(document) {}

// Near the end of the input compare sees a shortened piece, which is unequal, so callers need no
// length check. m_pos must not exceed the size, or compare throws.
bool XmlParser::LookingAt(std::u16string_view s) const {
  return m_text.compare(m_pos, s.size(), s) == 0;
}

void XmlParser::SkipBlanks() {
  while (!AtEnd() && IsBlank(m_text[m_pos])) ++m_pos;
}

// Each Miss keeps the lowest start known to fail. After a failure from 50, a search from 80
// returns at once, while one from 20 scans again and, if it fails too, lowers the mark to 20.
// Needles are stored as views, so pass only literals or other text that outlives the parser.
size_t XmlParser::Find(std::u16string_view needle, size_t from) {
  // A search that failed from some position fails from every later one;
  // remembering that keeps repeated broken markup from costing a scan to
  // the end each time.
  for (Miss& miss : m_misses) {
    if (miss.needle == needle) {
      if (from >= miss.from) return std::u16string_view::npos;
      const size_t at = m_text.find(needle, from);
      if (at == std::u16string_view::npos) miss.from = from;
      return at;
    }
  }
  const size_t at = m_text.find(needle, from);
  if (at == std::u16string_view::npos) m_misses.push_back({needle, from});
  return at;
}

void XmlParser::SkipPast(std::u16string_view marker) {
  const size_t at = Find(marker, m_pos);
  m_pos = at == std::u16string_view::npos ? m_text.size() : at + marker.size();
}

bool XmlParser::IsOpen(std::u16string_view name) const {
  for (auto it = m_open.rbegin(); it != m_open.rend(); ++it) {
    if (*it == name) return true;
  }
  return false;
}

// The order of the prefix tests matters: "<!--" and "<![CDATA[" also begin with "<!", so the
// declaration case has to come after them.
void XmlParser::ParseDocument() {
  bool rootSeen = false;
  while (true) {
    SkipBlanks();
    if (AtEnd()) return;
    if (m_text[m_pos] != u'<') {
      // Stray text outside the root carries nothing.
      Note(XmlDefect::kMalformed);
      const size_t lt = m_text.find(u'<', m_pos);
      m_pos = lt == std::u16string_view::npos ? m_text.size() : lt;
    } else if (LookingAt(u"<?")) {
      ParseInstruction(m_document);
    } else if (LookingAt(u"<!--")) {
      ParseMarkupChild(m_document, XMLNode::kComment, u"<!--", u"-->");
    } else if (LookingAt(u"<![CDATA[")) {
      ParseMarkupChild(m_document, XMLNode::kCData, u"<![CDATA[", u"]]>");
    } else if (LookingAt(u"</")) {
      Note(XmlDefect::kMalformed);
      SkipPast(u">");
    } else if (LookingAt(u"<!")) {
      SkipPast(u">");  // a document type declaration
    } else if (!rootSeen) {
      // One root only: whatever its fate, later elements are not taken.
      rootSeen = true;
      ParseElement(*m_document, 1);
    } else {
      Note(XmlDefect::kMalformed);
      SkipElement();
    }
  }
}

void XmlParser::ParseMarkupChild(XMLNode* parent, uint32_t type, std::u16string_view open,
                                 std::u16string_view close) {
  // Searching starts behind the whole opening marker, so the dashes of "<!-->" cannot also serve
  // as its end.
  const size_t start = m_pos + open.size();
  const size_t end = Find(close, start);
  if (end == std::u16string_view::npos) {
    Note(XmlDefect::kMalformed);
    m_pos = m_text.size();  // unterminated: dropped
    return;
  }
  m_pos = end + close.size();
  // With a null parent the markup is consumed but no node is built.
  if (!parent) return;
  XMLNode* child =
      parent->AppendChild(type, type == XMLNode::kComment ? u"#COMMENT" : u"#CDATA");
  child->SetText(XMLNode::Unescape(m_text.substr(start, end - start)));
}

// A null parent means parse and discard: the cursor still moves past the instruction. The node is
// also dropped when its name is empty or its content is not a plain attribute list.
void XmlParser::ParseInstruction(XMLNode* parent) {
  m_pos += 2;
  const size_t start = m_pos;
  while (!AtEnd() && !IsBlank(m_text[m_pos]) && !LookingAt(u"?>")) ++m_pos;
  auto node = std::make_unique<XMLNode>(XMLNode::kProcessingInstruction,
                                        XMLNode::Unescape(m_text.substr(start, m_pos - start)),
                                        parent, m_document);
  bool selfClosed = false;
  if (!ParseAttributes(*node, true, selfClosed)) {
    // Free text in an instruction is well-formed; only no end is damage.
    if (Find(u"?>", m_pos) == std::u16string_view::npos) Note(XmlDefect::kMalformed);
    SkipPast(u"?>");
    return;
  }
  if (parent && !node->GetName().empty()) parent->AdoptChild(std::move(node));
}

void XmlParser::AddAttribute(XMLNode& node, std::u16string name, std::u16string value, AttributeIndex& index) {
  auto& attributes = node.m_attributes;
  // A repeated name replaces the earlier value. Few attributes are searched
  // in place; many get an index, so a hostile tag stays linear.
  if (attributes.size() < kIndexedAttributes) {
    node.SetAttribute(name, value);
    return;
  }
  // Built once, when a tag already holds 16 attributes. The stored positions stay valid because
  // attributes are only appended or changed in place while the tag is parsed.
  if (index.empty()) {
    for (size_t i = 0; i < attributes.size(); ++i) index.emplace(attributes[i].name, i);
  }
  // The name is copied into the index here, which leaves the original free to be moved into the
  // attribute below.
  auto [it, added] = index.emplace(name, attributes.size());
  if (added) {
    attributes.push_back({std::move(name), std::move(value), &node});
  } else {
    attributes[it->second].value = std::move(value);
  }
}

// On failure the cursor stays where the markup broke and the attributes read so far remain on the
// node; the caller discards the node and picks the place to resume.
bool XmlParser::ParseAttributes(XMLNode& node, bool instruction, bool& selfClosed) {
  selfClosed = false;
  AttributeIndex index;
  while (true) {
    SkipBlanks();
    if (AtEnd()) return false;
    if (instruction) {
      if (LookingAt(u"?>")) {
        m_pos += 2;
        return true;
      }
    } else if (m_text[m_pos] == u'>') {
      ++m_pos;
      return true;
    } else if (LookingAt(u"/>")) {
      m_pos += 2;
      selfClosed = true;
      return true;
    }
    const size_t nameStart = m_pos;
    while (!AtEnd()) {
      const char16_t c = m_text[m_pos];
      if (c == u'=' || IsBlank(c) || c == u'/' || c == u'>' || c == u'?' || c == u'<') break;
      ++m_pos;
    }
    const std::u16string_view name = m_text.substr(nameStart, m_pos - nameStart);
    SkipBlanks();
    // An empty name also catches a character that cannot start one, such as a '/' without '>'
    // after it. Without this test the loop would never advance past it.
    if (name.empty() || AtEnd() || m_text[m_pos] != u'=') return false;
    ++m_pos;
    SkipBlanks();
    if (AtEnd() || (m_text[m_pos] != u'"' && m_text[m_pos] != u'\'')) return false;
    const char16_t quote = m_text[m_pos++];
    const size_t end = Find(quote == u'"' ? std::u16string_view(u"\"") : std::u16string_view(u"'"), m_pos);
    if (end == std::u16string_view::npos) return false;
    // The writer escapes names as well as values.
    AddAttribute(node, XMLNode::Unescape(name), XMLNode::Unescape(m_text.substr(m_pos, end - m_pos)), index);
    m_pos = end + 1;
  }
}

void XmlParser::ParseElement(XMLNode& parent, int depth) {
  if (depth > XMLDocument::kMaxDepth) {
    Note(XmlDefect::kTooDeep);
    SkipElement();
    return;
  }
  ++m_pos;  // '<'
  const size_t nameStart = m_pos;
  while (!AtEnd() && !EndsName(m_text[m_pos])) ++m_pos;
  const std::u16string_view name = m_text.substr(nameStart, m_pos - nameStart);
  if (name.empty()) {
    Note(XmlDefect::kMalformed);
    SkipPast(u">");
    return;
  }
  auto node = std::make_unique<XMLNode>(XMLNode::kElement, XMLNode::Unescape(name), &parent,
                                        m_document);
  bool selfClosed = false;
  if (!ParseAttributes(*node, false, selfClosed)) {
    // A broken start tag: resume after its end so the parent keeps going.
    Note(XmlDefect::kMalformed);
    // The broken element's content now falls to the parent: in "<a><b x><c/></b></a>", c becomes a
    // child of a, and "</b>" is ignored because it closes nothing open.
    SkipPast(u">");
    return;
  }
  if (selfClosed) {
    parent.AdoptChild(std::move(node));
    return;
  }
  // Names are kept as written, not unescaped, since end tags are compared in that form. Every exit
  // below this push must pop once, or IsOpen would match an element that is already finished.
  m_open.push_back(name);
  bool textSeen = false;
  while (!AtEnd()) {
    if (m_text[m_pos] != u'<') {
      size_t lt = m_text.find(u'<', m_pos);
      if (lt == std::u16string_view::npos) lt = m_text.size();
      // Only the first run of text that is not blank is kept: "<a>x<b/>y</a>" gives a the text
      // "x". Trimming precedes unescaping, so blanks written as references survive.
      if (!textSeen) {
        const std::u16string_view text = Trim(m_text.substr(m_pos, lt - m_pos));
        if (!text.empty()) {
          node->SetText(XMLNode::Unescape(text));
          textSeen = true;
        }
      }
      m_pos = lt;
    } else if (LookingAt(u"</")) {
      const size_t start = m_pos + 2;
      const size_t gt = Find(u">", start);
      if (gt == std::u16string_view::npos) break;  // noted below
      const std::u16string_view endName = Trim(m_text.substr(start, gt - start));
      if (endName == name) {
        m_pos = gt + 1;
        m_open.pop_back();
        parent.AdoptChild(std::move(node));
        return;
      }
      if (IsOpen(endName)) {
        // It closes an ancestor: this element was never closed and is
        // dropped; the ancestor reads the end tag.
        Note(XmlDefect::kMalformed);
        // The cursor stays on the end tag. In "<a><b></a>", b is dropped here and the loop for a
        // then reads "</a>" and completes a.
        m_open.pop_back();
        return;
      }
      Note(XmlDefect::kMalformed);
      m_pos = gt + 1;  // closes nothing open: ignored
    } else if (LookingAt(u"<!--")) {
      ParseMarkupChild(node.get(), XMLNode::kComment, u"<!--", u"-->");
    } else if (LookingAt(u"<![CDATA[")) {
      ParseMarkupChild(node.get(), XMLNode::kCData, u"<![CDATA[", u"]]>");
    } else if (LookingAt(u"<?")) {
      ParseInstruction(nullptr);  // only the prolog keeps instructions
    } else if (LookingAt(u"<!")) {
      SkipPast(u">");
    } else {
      ParseElement(*node, depth + 1);
    }
  }
  // The input ended inside the element.
  Note(XmlDefect::kMalformed);
  m_open.pop_back();
  // Moving to the end also stops the loops of all enclosing elements, which are dropped in the
  // same way, so an unclosed root leaves no element in the document.
  m_pos = m_text.size();
}

// Counts levels without comparing names, and must start at the '<' of a start tag. For
// "<a><b/></a>" the level goes to 1, stays there for b, and returns to 0 at "</a>", which ends the
// skip.
void XmlParser::SkipElement() {
  int level = 0;
  while (!AtEnd()) {
    const size_t lt = m_text.find(u'<', m_pos);
    if (lt == std::u16string_view::npos) break;
    m_pos = lt;
    if (LookingAt(u"<!--")) {
      SkipPast(u"-->");
    } else if (LookingAt(u"<![CDATA[")) {
      SkipPast(u"]]>");
    } else if (LookingAt(u"<?")) {
      SkipPast(u"?>");
    } else if (LookingAt(u"<!")) {
      SkipPast(u">");
    } else if (LookingAt(u"</")) {
      SkipPast(u">");
      if (--level <= 0) return;
    } else {
      // A start tag; quoted values may hold '>' or "/>".
      ++m_pos;
      char16_t quote = 0;
      bool selfClosed = false;
      while (!AtEnd()) {
        const char16_t c = m_text[m_pos++];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == u'"' || c == u'\'') {
          quote = c;
        } else if (c == u'>') {
          // The cursor is already past '>', so the character before it is two back.
          selfClosed = m_text[m_pos - 2] == u'/';
          break;
        }
      }
      if (!selfClosed) ++level;
      if (level <= 0) return;
    }
  }
  m_pos = m_text.size();
}
