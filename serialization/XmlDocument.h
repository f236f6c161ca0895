#pragma once
// XMLDocument: the root of an XML tree (node type 9), with the parser and
// the writer. Files are UTF-8 without byte-order mark; text is UTF-16 inside;
// written line ends are LF and indentation is one tab per level.
//
//   XMLDocument doc;
//   if (doc.Load("/opt/vexa/VexaPrintDaemon.config")) {
//     XMLNode* ip = doc.SelectNode(u"configuration\\Network\\Ip");
//   }
//   doc.Save(path);   // adds <?xml version="1.0" encoding="utf-8" ?>
//
// Parsing never fails as a whole for a broken part: an element whose markup
// is malformed is dropped with its subtree and the rest is kept. Elements
// nested deeper than kMaxDepth are dropped too, so hostile input cannot
// exhaust the stack. Load and LoadResource report false when no element is
// left; GetDefect tells whether anything was dropped, for readers that must
// not take a damaged file for a whole one. One document belongs to one thread at a time; the resource loader
// is process-wide and locked.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "serialization/XmlNode.h"

// What the last parse dropped, the worse kind winning.
enum class XmlDefect {
  kNone,
  kMalformed,  // broken or unclosed markup, stray text or a second root
  kTooDeep,    // elements nested deeper than XMLDocument::kMaxDepth
};

class XMLDocument final : public XMLNode {
 public:
  // Depth of the deepest element kept; the root element is depth 1.
  static constexpr int kMaxDepth = 256;

  // Reads resource id's bytes (UTF-8) into the string; false when absent.
  using ResourceLoader = std::function<bool(uint32_t id, std::string& utf8)>;

  XMLDocument();

  // Each of these replaces the content of the document.
  // A file longer than maxBytes is not read (false).
  bool Load(const std::filesystem::path& path, size_t maxBytes = SIZE_MAX);
  // Parses the XML resource id from the resource instance that the interface
  // installed with SetResourceLoader.
  bool LoadResource(uint32_t id);
  bool LoadBytes(std::string_view utf8);
  bool Parse(std::u16string_view text);

  // Writes the document (with the declaration added when missing). The file
  // is written to a new file created exclusively beside its final name and
  // renamed over it, so a failed save leaves the previous file whole and a
  // link planted in the folder is never followed; perms apply to the new file. A target
  // that exists but is not writable is left alone and false returned.
  bool Save(const std::filesystem::path& path,
            std::filesystem::perms perms = kDefaultPerms);
  // The document as saved, UTF-16 and UTF-8.
  std::u16string ToText() const;
  std::string ToUtf8() const;

  // The defect of the last Parse (kNone after a clean one, and after a
  // load that read nothing).
  XmlDefect GetDefect() const { return m_defect; }

  // The first element child (the root element), or null.
  XMLNode* GetRootElement() const;
  void AddDeclaration();

  static void SetResourceLoader(ResourceLoader loader);

  static constexpr std::filesystem::perms kDefaultPerms =
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
      std::filesystem::perms::group_read | std::filesystem::perms::others_read;

 private:
  XmlDefect m_defect = XmlDefect::kNone;
};
