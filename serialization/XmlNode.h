#pragma once
// XMLNode: one node of the program's own XML document model, used for the
// configuration file, the job metadata, the crash report and the grid layouts.
//
//   XMLNode* net = root->FindChild(u"Network", true);
//   net->AppendChild(XMLNode::kElement, u"Port")->SetText(u"10035");
//   XMLNode* port = doc.SelectNode(u"configuration\\Network\\Port");
//
// A node owns its attributes and children; removing or clearing deletes them.
// Names compare case-sensitively. Text is UTF-16 code units. A tree belongs
// to one thread at a time; nothing here locks.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class XMLDocument;
class XMLNode;

struct XMLAttribute {
  std::u16string name;
  std::u16string value;
  XMLNode* node = nullptr;
};

class XMLNode {
 public:
  enum Type : uint32_t {
    kElement = 1,
    kCData = 4,
    kProcessingInstruction = 7,
    kComment = 8,
    kDocument = 9,
  };

  XMLNode(uint32_t type, std::u16string name, XMLNode* parent, XMLDocument* document);
  virtual ~XMLNode();
  XMLNode(const XMLNode&) = delete;
  XMLNode& operator=(const XMLNode&) = delete;

  // Adds a node of the given type as the last child and returns it.
  XMLNode* AppendChild(uint32_t type, std::u16string_view name);
  // The same at position index (clamped to the end).
  XMLNode* InsertChild(size_t index, uint32_t type, std::u16string_view name);
  // First child named name; with create, a new element when there is none.
  XMLNode* FindChild(std::u16string_view name, bool create = false);
  // Backslash-separated names looked up child by child; empty segments stay
  // on the current node, so an empty path is the node itself. Null when a
  // segment is missing.
  XMLNode* SelectNode(std::u16string_view path);
  void SetAttribute(std::u16string_view name, std::u16string_view value);
  const XMLAttribute* FindAttribute(std::u16string_view name) const;
  XMLNode* AddComment(std::u16string_view text);
  // Deletes node when it is a child of this one.
  bool RemoveChild(XMLNode* node);
  // Deletes every attribute and child; the text stays.
  void Clear();
  // Appends the node's markup at the given depth of indentation (tabs, LF).
  void Write(std::u16string& out, int depth) const;

  const std::u16string& GetName() const { return m_name; }
  const std::u16string& GetText() const { return m_text; }
  void SetText(std::u16string text) { m_text = std::move(text); }
  XMLNode* GetParent() const { return m_parent; }
  XMLDocument* GetDocument() const { return m_document; }
  uint32_t GetType() const { return m_type; }
  const std::vector<XMLAttribute>& GetAttributes() const { return m_attributes; }
  const std::vector<std::unique_ptr<XMLNode>>& GetChildren() const { return m_children; }

  // Escapes s through the eight-entry table; an existing reference of the
  // form "&#xHHHH;" is copied as it stands.
  static void AppendEscaped(std::u16string& out, std::u16string_view s);
  // Decodes the table's entities and "&#xHHHH;" references; any other
  // reference stays as written.
  static std::u16string Unescape(std::u16string_view s);

 protected:
  // Used by the parser, which has built the node already.
  XMLNode* AdoptChild(std::unique_ptr<XMLNode> child);
  friend class XmlParser;

 private:
  void WriteAttributes(std::u16string& out) const;

  std::u16string m_name;
  std::u16string m_text;
  XMLNode* m_parent;
  XMLDocument* m_document;
  std::vector<XMLAttribute> m_attributes;
  std::vector<std::unique_ptr<XMLNode>> m_children;
  uint32_t m_type;
};
