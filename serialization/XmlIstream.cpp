/*
 * Presents an XML tree to the record read loop as a sequence of tags and values. Select pushes a
 * frame for the chosen element; ReadTag steps through the items of the top frame, and ReadValue
 * delivers the item just stepped to. A record or array value pushes a further frame, so the
 * following ReadTag calls walk its contents until kTagEnd pops it. Frames point into m_document,
 * which must not be changed while a read is under way.
 */
#include "serialization/XmlIstream.h"

#include "serialization/MemberDescriptor.h"
#include "serialization/StreamErrors.h"
#include "platform/Strings.h"
#include "serialization/XmlValueText.h"

namespace {

// Comments and other non-element children do not count as content, so an element holding just a
// comment is empty.
bool IsEmptyElement(const XMLNode& element) {
  if (!element.GetAttributes().empty() || !element.GetText().empty()) return false;
  for (const auto& child : element.GetChildren()) {
    if (child->GetType() == XMLNode::kElement) return false;
  }
  return true;
}

}  // namespace

bool CIstreamOnXml::Open(const std::filesystem::path& path, const char16_t* rootPath, size_t maxBytes) {
  return Select(m_document.Load(path, maxBytes), rootPath);
}

bool CIstreamOnXml::OpenResource(uint32_t id, const char16_t* rootPath) {
  return Select(m_document.LoadResource(id), rootPath);
}

bool CIstreamOnXml::OpenBytes(std::string_view utf8, const char16_t* rootPath) {
  return Select(m_document.LoadBytes(utf8), rootPath);
}

bool CIstreamOnXml::Select(bool loaded, const char16_t* rootPath) {
  // Frames of an earlier read point into the tree that the load has just replaced.
  m_frames.clear();
  if (!loaded || m_document.GetChildren().empty()) return false;
  const XMLNode* node;
  if (!rootPath) {
    // The first element: a comment before the root is not the record.
    node = m_document.GetRootElement();
  } else if (!*rootPath) {
    // The document node acts as the record here, so the root element appears as a member found by
    // its own name.
    node = &m_document;
  } else {
    node = m_document.SelectNode(rootPath);
  }
  if (!node) return false;
  PushStruct(*node);
  return true;
}

// Lists attributes before child elements: attributes ID, Type, Name and a child Rows are read as
// Type, ID, Name, Rows.
void CIstreamOnXml::PushStruct(const XMLNode& element) {
  Frame frame{Reader::kStruct, {}, 0, false};
  const auto& attributes = element.GetAttributes();
  frame.items.reserve(attributes.size() + element.GetChildren().size());
  // "Type" decides how the rest is read, so it comes first.
  for (const auto& a : attributes) {
    if (a.name == u"Type") frame.items.push_back({&a, nullptr});
  }
  for (const auto& a : attributes) {
    if (a.name != u"Type") frame.items.push_back({&a, nullptr});
  }
  for (const auto& child : element.GetChildren()) {
    if (child->GetType() == XMLNode::kElement) frame.items.push_back({nullptr, child.get()});
  }
  m_frames.push_back(std::move(frame));
}

// Takes the child elements in document order, whatever their names; attributes of the array
// element are ignored.
void CIstreamOnXml::PushArray(const XMLNode& element, bool pointers) {
  Frame frame{Reader::kArray, {}, 0, pointers};
  frame.items.reserve(element.GetChildren().size());
  for (const auto& child : element.GetChildren()) {
    if (child->GetType() == XMLNode::kElement) frame.items.push_back({nullptr, child.get()});
  }
  m_frames.push_back(std::move(frame));
}

int CIstreamOnXml::ReadTag(const char** name) {
  if (name) *name = nullptr;
  if (m_frames.empty()) ThrowReadStreamException();
  Frame& top = m_frames.back();
  if (top.next >= top.items.size()) {
    // Popping returns to the enclosing record or array, whose next index already points past the
    // item just finished.
    m_frames.pop_back();
    return kTagEnd;
  }
  const Item& item = top.items[top.next++];
  if (top.reader == Reader::kArray) return kTagArrayElement;
  // The text lives in m_name, so the returned pointer holds until a later ReadTag names another
  // item.
  m_name = Utf16ToUtf8(item.attribute ? item.attribute->name : item.element->GetName());
  if (name) *name = m_name.c_str();
  return kTagByName;
}

void CIstreamOnXml::SkipValue() {
  // Items are whole nodes: the next ReadTag moves past this one.
}

void CIstreamOnXml::ReadValue(const MemberDescriptor& d, streambuf& sink) {
  // next is 0 until ReadTag has delivered an item, and next - 1 below would then wrap around.
  if (m_frames.empty() || m_frames.back().next == 0) ThrowReadStreamException();
  const Frame& top = m_frames.back();
  // The item is copied because PushArray and PushStruct grow m_frames, which can move the frame
  // that top refers to.
  const Item item = top.items[top.next - 1];
  const bool inArray = top.reader == Reader::kArray;
  const bool pointers = top.pointers;
  if (d.IsArray() || d.TypeCode() == kTypeRecord) {
    if (!item.element) return;  // an attribute cannot hold a record
    if (d.IsArray()) {
      PushArray(*item.element, (d.type & kTypePointers) != 0);
      // The new frame is in place before -1 is reported, so the caller's next ReadTag starts on
      // the array's first item.
      sink.Prepare(-1);
      return;
    }
    if (IsEmptyElement(*item.element)) {
      if (inArray && pointers) {
        sink.Prepare(0);  // the null entry of a pointer array
        return;
      }
      // A record member left empty keeps its values; an array entry
      // becomes a default record.
      if (!inArray) return;
    }
    PushStruct(*item.element);
    sink.Prepare(-1);
    return;
  }
  const std::u16string& text = item.attribute ? item.attribute->value : item.element->GetText();
  // Returning without touching the sink is what leaves the member at its present value.
  if (text.empty()) return;
  xmltext::Parse(d, text, sink);
}
