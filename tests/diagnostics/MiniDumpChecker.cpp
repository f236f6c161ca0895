/*
 * Checks the structure of a minidump held in memory and gathers a summary of it. CheckMiniDump
 * validates the header, then walks the stream directory and tests each offset and size against the
 * file before following it. The first problem is returned as text, and an empty string means the
 * dump was accepted. The summary is filled along the way, so after a failure it may be partial.
 */
#include "MiniDumpChecker.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Keeps a reference to the bytes, so the vector must outlive the reader. At does not check bounds;
// callers establish the range with Fits first.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
  // Subtracting instead of adding keeps a huge offset or size from wrapping around. With 100
  // bytes, offset 96 and size 4 fit, but offset 97 leaves only 3.
  bool Fits(uint64_t at, uint64_t size) const { return at <= m_bytes.size() && size <= m_bytes.size() - at; }
  template <class T>
  T At(uint64_t at) const {
    T value{};
    // Copying bytes works at any offset, whereas a cast pointer would need the alignment of T.
    std::memcpy(&value, m_bytes.data() + at, sizeof(T));
    return value;
  }

 private:
  const std::vector<uint8_t>& m_bytes;
};

// The length counts bytes and leaves out the terminator: "ab" is stored as length 4, four bytes of
// UTF-16 and two zero bytes, ten bytes in all.
std::string CheckString(const Reader& r, uint32_t at, std::string& text) {
  if (!r.Fits(at, 4)) return "string header outside the file";
  const uint32_t length = r.At<uint32_t>(at);
  if (length % 2) return "odd string length";
  if (!r.Fits(at + 4, uint64_t{length} + 2)) return "string outside the file";
  if (r.At<uint16_t>(at + 4 + length) != 0) return "string without terminator";
  text.clear();
  for (uint32_t i = 0; i < length; i += 2) {
    const uint16_t c = r.At<uint16_t>(at + 4 + i);
    // Characters outside ASCII become a question mark, which is enough for comparing plain paths.
    text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return std::string();
}

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  // A file that cannot be opened gives an empty vector rather than an error, so callers test for
  // emptiness.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string CheckMiniDump(const std::vector<uint8_t>& bytes, MiniDumpSummary& s) {
  const Reader r(bytes);
  if (!r.Fits(0, 32)) return "shorter than the header";
  if (r.At<uint32_t>(0) != 0x504D444D) return "bad signature";
  if ((r.At<uint32_t>(4) & 0xFFFF) != 0xA793) return "bad version";
  const uint32_t count = r.At<uint32_t>(8);
  const uint32_t directory = r.At<uint32_t>(12);
  // The count is widened to 64 bits before multiplying, so a large value cannot wrap to a small
  // size and pass.
  if (!r.Fits(directory, uint64_t{count} * 12)) return "directory outside the file";
  bool seen[8] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = r.At<uint32_t>(directory + i * 12);
    const uint32_t size = r.At<uint32_t>(directory + i * 12 + 4);
    const uint32_t at = r.At<uint32_t>(directory + i * 12 + 8);
    if (!r.Fits(at, size)) return "stream " + std::to_string(type) + " outside the file";
    if (at % 4) return "stream " + std::to_string(type) + " not aligned";
    if (type < 8) seen[type] = true;
    switch (type) {
      case 7: {  // system information
        if (size != 56) return "system info of " + std::to_string(size) + " bytes";
        s.architecture = r.At<uint16_t>(at);
        s.platformId = r.At<uint32_t>(at + 20);
        std::string csd;
        if (std::string e = CheckString(r, r.At<uint32_t>(at + 24), csd); !e.empty()) return "CSD version: " + e;
        break;
      }
      case 3: {  // thread list
        if (size < 4) return "thread list too short";
        const uint32_t n = r.At<uint32_t>(at);
        // The size must match the count exactly: two threads need 4 + 2 * 48 = 100 bytes. This
        // also keeps the entry reads below inside the stream.
        if (size != 4 + uint64_t{n} * 48) return "thread list size does not match its count";
        for (uint32_t t = 0; t < n; ++t) {
          const uint32_t e = at + 4 + t * 48;
          MiniDumpSummary::Thread thread;
          thread.id = r.At<uint32_t>(e);
          thread.stackStart = r.At<uint64_t>(e + 24);
          thread.stackSize = r.At<uint32_t>(e + 32);
          const uint32_t stackAt = r.At<uint32_t>(e + 36);
          const uint32_t contextSize = r.At<uint32_t>(e + 40);
          const uint32_t contextAt = r.At<uint32_t>(e + 44);
          if (!r.Fits(stackAt, thread.stackSize)) return "thread stack outside the file";
          if (contextSize != 1232 || !r.Fits(contextAt, contextSize)) return "thread context size or place";
          thread.contextFlags = r.At<uint32_t>(contextAt + 48);
          thread.rsp = r.At<uint64_t>(contextAt + 152);
          thread.rip = r.At<uint64_t>(contextAt + 248);
          // A context whose flags are zero is accepted; any other must carry the x86-64 bit.
          if (thread.contextFlags && (thread.contextFlags & 0x00100000) == 0) return "context is not x86-64";
          s.threads.push_back(thread);
        }
        break;
      }
      case 4: {  // module list
        if (size < 4) return "module list too short";
        const uint32_t n = r.At<uint32_t>(at);
        if (size != 4 + uint64_t{n} * 108) return "module list size does not match its count";
        for (uint32_t m = 0; m < n; ++m) {
          std::string name;
          // Each entry is 108 bytes with the name's offset at byte 20, so the second module's is
          // read at 4 + 108 + 20 = 132 bytes into the stream.
          if (std::string e = CheckString(r, r.At<uint32_t>(at + 4 + m * 108 + 20), name); !e.empty())
            return "module name: " + e;
          s.modules.push_back(name);
        }
        break;
      }
      case 5: {  // memory list
        if (size < 4) return "memory list too short";
        const uint32_t n = r.At<uint32_t>(at);
        if (size != 4 + uint64_t{n} * 16) return "memory list size does not match its count";
        for (uint32_t m = 0; m < n; ++m) {
          const uint32_t e = at + 4 + m * 16;
          // The entry itself lies inside the stream by the size check; this tests the bytes it
          // points to elsewhere in the file.
          if (!r.Fits(r.At<uint32_t>(e + 12), r.At<uint32_t>(e + 8))) return "memory range outside the file";
        }
        s.memoryRanges = n;
        break;
      }
      default:
        return "unexpected stream " + std::to_string(type);
    }
  }
  // Unknown types were refused in the loop, so an accepted dump holds these four types and no
  // others.
  for (int type : {3, 4, 5, 7}) {
    if (!seen[type]) return "stream " + std::to_string(type) + " missing";
  }
  return std::string();
}
