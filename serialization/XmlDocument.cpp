/*
 * Fills a node tree from a file, a resource or memory, and saves it back as UTF-8. Load and
 * LoadResource gather bytes and hand them to LoadBytes, which converts them to UTF-16 for Parse. A
 * load that obtains no bytes empties the tree and resets the defect, so nothing of the previous
 * document remains.
 */
#include "serialization/XmlDocument.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "platform/ReplaceFile.h"
#include "serialization/XmlParser.h"
#include "platform/Strings.h"

namespace fs = std::filesystem;

namespace {

// Guards the process-wide loader below; both are function-local statics, so they exist before
// their first use even during static initialization.
std::mutex& LoaderLock() {
  static std::mutex lock;
  return lock;
}

XMLDocument::ResourceLoader& Loader() {
  static XMLDocument::ResourceLoader loader;
  return loader;
}

}  // namespace

XMLDocument::XMLDocument() : XMLNode(kDocument, std::u16string(), nullptr, this) {}

void XMLDocument::SetResourceLoader(ResourceLoader loader) {
  std::lock_guard<std::mutex> guard(LoaderLock());
  Loader() = std::move(loader);
}

bool XMLDocument::Parse(std::u16string_view text) {
  Clear();
  XmlParser parser(text, this);
  parser.ParseDocument();
  m_defect = parser.Defect();
  // Success means that a root element survived; it can be true while m_defect reports dropped
  // parts.
  return GetRootElement() != nullptr;
}

bool XMLDocument::LoadBytes(std::string_view utf8) {
  // Other writers put a byte-order mark in front; it is not text.
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  return Parse(Utf8ToUtf16(utf8));
}

bool XMLDocument::Load(const fs::path& path, size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Clear();
    m_defect = XmlDefect::kNone;
    return false;
  }
  // One byte past the bound is enough to know the file is too large.
  std::string bytes;
  // With maxBytes 10 up to 11 bytes are read, and 11 > 10 rejects the file. SIZE_MAX is kept as it
  // is because adding 1 would wrap to 0 and read nothing.
  const size_t want = maxBytes == SIZE_MAX ? SIZE_MAX : maxBytes + 1;
  char block[65536];
  while (bytes.size() < want && in) {
    in.read(block, static_cast<std::streamsize>(std::min(sizeof(block), want - bytes.size())));
    // The last block is usually partial and sets the stream's fail bit, so gcount gives the bytes
    // to keep and bad() below tells a real I/O error from the end of the file.
    bytes.append(block, static_cast<size_t>(in.gcount()));
  }
  if (in.bad() || bytes.size() > maxBytes) {
    Clear();
    m_defect = XmlDefect::kNone;
    return false;
  }
  return LoadBytes(bytes);
}

bool XMLDocument::LoadResource(uint32_t id) {
  std::string bytes;
  bool found = false;
  {
    std::lock_guard<std::mutex> guard(LoaderLock());
    // The loader runs with the lock held, so it must not call SetResourceLoader or LoadResource
    // itself: the mutex is not recursive.
    if (Loader()) found = Loader()(id, bytes);
  }
  if (!found) {
    Clear();
    m_defect = XmlDefect::kNone;
    return false;
  }
  return LoadBytes(bytes);
}

XMLNode* XMLDocument::GetRootElement() const {
  for (const auto& child : GetChildren()) {
    if (child->GetType() == kElement) return child.get();
  }
  return nullptr;
}

void XMLDocument::AddDeclaration() {
  for (const auto& child : GetChildren()) {
    if (child->GetType() == kProcessingInstruction && child->GetName() == u"xml") return;
  }
  // Index 0 puts the declaration ahead of any comment or element already present.
  XMLNode* declaration = InsertChild(0, kProcessingInstruction, u"xml");
  declaration->SetAttribute(u"version", u"1.0");
  declaration->SetAttribute(u"encoding", u"utf-8");
}

std::u16string XMLDocument::ToText() const {
  std::u16string text;
  Write(text, 0);
  return text;
}

std::string XMLDocument::ToUtf8() const { return Utf16ToUtf8(ToText()); }

bool XMLDocument::Save(const fs::path& path, fs::perms perms) {
  AddDeclaration();
  const std::string bytes = ToUtf8();
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (fs::exists(status)) {
    // A read-only file stays as the user made it; the rename below would
    // replace it regardless of its mode.
    if (!fs::is_regular_file(status)) return false;
    // Append mode tests for write access without truncating the existing contents.
    std::ofstream probe(path, std::ios::binary | std::ios::app);
    if (!probe) return false;
  }
  return platform::ReplaceFileContents(path.string(), bytes, static_cast<unsigned>(perms));
}
