/*
 * Walks the node tree of a Qt resource file held in memory and checks each offset before reading
 * through it. ValidateResourcePack reads the header, then takes nodes from an explicit stack
 * starting at the root, pushing the children of folders and checking the data of files.
 * CPackReader does the big-endian reads without bounds checks of its own, so a Fits call or a size
 * test must come first. The first failed check ends the walk with its reason in why.
 */
#include "resources/ResourcePack.h"

#include <zlib.h>

#include <vector>

namespace resources {
namespace {

constexpr uint16_t kCompressedZlib = 1;
constexpr uint16_t kDirectory = 2;
constexpr uint16_t kCompressedZstd = 4;

class CPackReader {
 public:
  explicit CPackReader(std::string_view bytes) : m_bytes(bytes) {}

  bool Fits(uint64_t offset, uint64_t length) const {
    // Written with a subtraction because offset + length could wrap around; the first test keeps
    // the subtraction from going below zero.
    return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
  }
  uint32_t U32(uint64_t at) const { return (U16(at) << 16) | U16(at + 2); }
  uint32_t U16(uint64_t at) const {
    return (static_cast<uint32_t>(static_cast<uint8_t>(m_bytes[at])) << 8) | static_cast<uint8_t>(m_bytes[at + 1]);
  }
  std::string_view Slice(uint64_t at, uint64_t length) const { return m_bytes.substr(at, length); }

 private:
  std::string_view m_bytes;
};

bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// A zlib entry is the uncompressed size (big-endian) and a zlib stream.
bool InflatesWhole(std::string_view payload) {
  if (payload.size() < 4) return false;
  const CPackReader r(payload);
  const uint32_t size = r.U32(0);
  // Checked before the allocation, so the stated size cannot ask for more than the limit.
  if (size > kMaxPackBytes) return false;
  std::vector<Bytef> out(size == 0 ? 1 : size);
  uLongf produced = size;
  const int rc = uncompress(out.data(), &produced, reinterpret_cast<const Bytef*>(payload.data() + 4),
                            static_cast<uLong>(payload.size() - 4));
  // A stream longer than stated fails in uncompress for lack of room; a shorter one shows up in
  // produced.
  return rc == Z_OK && produced == size;
}

}  // namespace

bool ValidateResourcePack(std::string_view bytes, std::string* why) {
  if (bytes.size() > kMaxPackBytes) return Fail(why, "larger than a language pack may be");
  const CPackReader r(bytes);
  if (!r.Fits(0, 20) || bytes.substr(0, 4) != "qres") return Fail(why, "not a resource file");
  const uint32_t version = r.U32(4);
  if (version < 1 || version > 3) return Fail(why, "unknown resource file version");
  const uint64_t tree = r.U32(8), data = r.U32(12), names = r.U32(16);
  if (version >= 3 && !r.Fits(0, 24)) return Fail(why, "truncated header");
  if (tree >= bytes.size() || data >= bytes.size() || names >= bytes.size()) return Fail(why, "offset beyond the file");
  const uint64_t nodeSize = version >= 2 ? 22 : 14;

  struct Pending {
    uint64_t index;
    int depth;
  };
  std::vector<Pending> pending{{0, 0}};
  size_t visited = 0;
  while (!pending.empty()) {
    const Pending node = pending.back();
    pending.pop_back();
    // Folders may name overlapping child ranges, so a node can be visited twice; counting visits
    // rather than distinct nodes bounds the walk.
    if (++visited > kMaxPackNodes) return Fail(why, "too many entries");
    const uint64_t at = tree + node.index * nodeSize;
    if (!r.Fits(at, nodeSize)) return Fail(why, "tree entry beyond the file");
    // Both node sizes share this layout: name offset at 0, flags at 4, then child count at 6 and
    // first child index at 10 for a folder, or the data offset at 10 for a file.
    const uint16_t flags = static_cast<uint16_t>(r.U16(at + 4));
    if (node.index != 0) {
      const uint64_t name = names + r.U32(at);
      // A name is a 16-bit length, four more bytes and two bytes per character: length 5 takes 6 +
      // 10 = 16 bytes.
      if (!r.Fits(name, 6) || !r.Fits(name + 6, uint64_t{r.U16(name)} * 2)) return Fail(why, "name beyond the file");
    }
    if (flags & kDirectory) {
      if (node.index == 0 && node.depth != 0) return Fail(why, "folder loop");
      const uint64_t count = r.U32(at + 6), first = r.U32(at + 10);
      if (count == 0) continue;
      // Children follow their parent, so walking always ends.
      if (first <= node.index) return Fail(why, "folder loop");
      if (node.depth + 1 > kMaxPackDepth) return Fail(why, "folders nested too deeply");
      if (count > kMaxPackNodes) return Fail(why, "too many entries");
      for (uint64_t i = 0; i < count; ++i) pending.push_back({first + i, node.depth + 1});
      continue;
    }
    if (node.index == 0) return Fail(why, "the root is not a folder");
    const uint64_t entry = data + r.U32(at + 10);
    if (!r.Fits(entry, 4)) return Fail(why, "data beyond the file");
    const uint64_t length = r.U32(entry);
    if (!r.Fits(entry + 4, length)) return Fail(why, "data beyond the file");
    if (flags & kCompressedZstd) return Fail(why, "zstd-compressed entry");
    if ((flags & kCompressedZlib) && !InflatesWhole(r.Slice(entry + 4, length))) return Fail(why, "damaged compressed entry");
  }
  return true;
}

}  // namespace resources
