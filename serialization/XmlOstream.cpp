/*
 * Builds the element tree with a stack of frames, whose top says which call may come next.
 * WriteTag pushes a frame for each element or attribute it opens, and WriteValue fills a leaf and
 * pops it again. Records and arrays stay on the stack until their end tag, or until a zero length
 * marks them as null. A leaf therefore needs its tag and then one value, and containers must end
 * innermost first.
 */
#include "serialization/XmlOstream.h"

#include "serialization/MemberDescriptor.h"
#include "serialization/StreamErrors.h"
#include "serialization/XmlValueText.h"

namespace {

// Member names are ASCII identifiers.
std::u16string Widen(const char* name) {
  std::u16string out;
  while (*name) out.push_back(static_cast<unsigned char>(*name++));
  return out;
}

}  // namespace

COstreamOnXml::COstreamOnXml(std::u16string rootName) : m_rootName(std::move(rootName)) {}

void COstreamOnXml::WriteTag(const MemberDescriptor& d, int tag) {
  // The root opens on the first tag, even if that is the end tag, so a record without members
  // still yields its root. m_started stays set, so a tag after the root's end throws instead of
  // opening a second root.
  if (!m_started) {
    m_started = true;
    XMLNode* root = m_rootName.empty() ? static_cast<XMLNode*>(&m_document)
                                       : m_document.AppendChild(XMLNode::kElement, m_rootName);
    m_frames.push_back({Writer::kStruct, root});
  }
  if (m_frames.empty()) ThrowWriteStreamException();  // the root is closed
  const Frame top = m_frames.back();
  if (tag == kTagEnd) {
    if (top.writer != Writer::kStruct && top.writer != Writer::kArray) ThrowWriteStreamException();
    m_frames.pop_back();
    return;
  }
  if (top.writer == Writer::kArray) {
    if (tag != kTagArrayElement) ThrowWriteStreamException();
    const char* item = d.ItemName();
    XMLNode* node = top.node->AppendChild(XMLNode::kElement, Widen(*item ? item : d.Name()));
    m_frames.push_back({d.TypeCode() == kTypeRecord ? Writer::kStruct : Writer::kRaw, node});
    return;
  }
  if (top.writer != Writer::kStruct || tag == kTagArrayElement) ThrowWriteStreamException();
  if (d.IsArray()) {
    // Without a name the items sit directly in the record's element.
    XMLNode* node = *d.Name() ? top.node->AppendChild(XMLNode::kElement, Widen(d.Name())) : top.node;
    m_frames.push_back({Writer::kArray, node});
  } else if (d.TypeCode() == kTypeRecord) {
    m_frames.push_back({Writer::kStruct, top.node->AppendChild(XMLNode::kElement, Widen(d.Name()))});
  } else if (d.id & kMemberAttribute) {
    // This frame holds the enclosing element, because WriteValue sets the attribute there. Arrays
    // and records were handled above, so the flag does not affect them.
    m_frames.push_back({Writer::kAttrib, top.node});
  } else {
    m_frames.push_back({Writer::kRaw, top.node->AppendChild(XMLNode::kElement, Widen(d.Name()))});
  }
}

void COstreamOnXml::WriteValue(const MemberDescriptor& d, const void* data, int32_t length) {
  if (m_frames.empty()) ThrowWriteStreamException();
  const Frame top = m_frames.back();
  switch (top.writer) {
    case Writer::kRaw:
      top.node->SetText(xmltext::Format(d, data, length));
      m_frames.pop_back();
      break;
    case Writer::kAttrib:
      top.node->SetAttribute(Widen(d.Name()), xmltext::Format(d, data, length));
      m_frames.pop_back();
      break;
    // A null record or array is popped here, so no end tag may follow it.
    case Writer::kStruct:
    case Writer::kArray:
      // -1 announces the content that follows; 0 is a null item, whose
      // element stays empty.
      if (length == 0) m_frames.pop_back();
      break;
  }
}
