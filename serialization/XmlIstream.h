#pragma once
// CIstreamOnXml: reads records back from the XML that COstreamOnXml writes
// (or that a person edited). The read loop of a record drives it and finds
// members by name, so order does not matter and unknown elements are
// skipped.
//
//   CIstreamOnXml in;
//   if (in.Open(path, nullptr)) ReadMembers(settings, in);
//
// Root paths: null takes the first element of the document whatever its
// name; an empty path reads the document node itself; otherwise the
// backslash path is selected from the document ("GridView\\Header").
//
// An empty element or attribute leaves its member as it was, so a file
// with holes keeps the defaults in them. Reading past the end of the
// record throws "read stream exception" (caught by the read loop).
// Thread safety: one thread per stream object.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "serialization/IstreamBase.h"
#include "serialization/XmlDocument.h"

class CIstreamOnXml final : public CIstreamBase {
 public:
  CIstreamOnXml() = default;

  // Each loads the document and selects the record's element; false when
  // there is no document or the path selects nothing.
  // A file longer than maxBytes is not read.
  bool Open(const std::filesystem::path& path, const char16_t* rootPath, size_t maxBytes = SIZE_MAX);
  bool OpenResource(uint32_t id, const char16_t* rootPath);
  bool OpenBytes(std::string_view utf8, const char16_t* rootPath);

  void ReadValue(const MemberDescriptor& descriptor, streambuf& sink) override;
  int ReadTag(const char** name) override;
  void SkipValue() override;

  XMLDocument& GetDocument() { return m_document; }

 private:
  // One readable item: an attribute or a child element.
  struct Item {
    const XMLAttribute* attribute;
    const XMLNode* element;
  };
  enum class Reader {
    kStruct,  // the members of a record, by name
    kArray,   // the items of an array
  };
  struct Frame {
    Reader reader;
    std::vector<Item> items;
    size_t next = 0;
    bool pointers = false;  // array of owned pointers: an empty item is null
  };

  bool Select(bool loaded, const char16_t* rootPath);
  void PushStruct(const XMLNode& element);
  void PushArray(const XMLNode& element, bool pointers);

  XMLDocument m_document;
  std::vector<Frame> m_frames;
  std::string m_name;
};
