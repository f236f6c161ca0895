#pragma once
// COstreamOnXml: writes records as a tree of XML elements and attributes.
// The write loop of a record drives it; afterwards the owner saves the
// document.
//
//   COstreamOnXml out(u"configuration");
//   if (WriteMembers(settings, out)) out.GetDocument().Save(path);
//
// Each member becomes a child element named after it, or an attribute when
// its id has kMemberAttribute; a nested record becomes an element holding
// its members; an array becomes an element (named after the member) holding
// one item element per entry, named with the item name. A null entry of a
// pointer array is an empty item element. With an empty root name the
// members are written straight into the document.
//
// A tag or value that does not fit the open element (a stream used out of
// order) throws "write stream exception", which the write loop turns into
// false. Thread safety: one thread per stream object.
#include <string>
#include <vector>

#include "serialization/OstreamBase.h"
#include "serialization/XmlDocument.h"

class COstreamOnXml final : public COstreamBase {
 public:
  explicit COstreamOnXml(std::u16string rootName);

  void WriteValue(const MemberDescriptor& descriptor, const void* data, int32_t length) override;
  void WriteTag(const MemberDescriptor& descriptor, int tag) override;

  XMLDocument& GetDocument() { return m_document; }

 private:
  // What the innermost open element expects next.
  enum class Writer {
    kStruct,  // member tags of a record, or its end
    kArray,   // item tags, or the end of the array
    kAttrib,  // one value, set as an attribute of the element
    kRaw,     // one value, set as the element's text
  };
  struct Frame {
    Writer writer;
    XMLNode* node;
  };

  XMLDocument m_document;
  std::u16string m_rootName;
  std::vector<Frame> m_frames;
  bool m_started = false;
};
