/*
 * Serializes a crash snapshot into one byte vector in minidump form. A Writer appends values, and
 * its current size serves as the file offset of whatever comes next. Data that a record points at
 * is therefore written before the record: strings, contexts and stack bytes first, then the lists
 * holding their offsets. Only the stream directory works the other way round: it is reserved as
 * zeros near the start and patched as each stream is finished.
 */
#include "diagnostics/MiniDump.h"

#include <algorithm>
#include <cstring>

#include "serialization/Strings.h"

namespace diagnostics {
namespace {

class Writer {
 public:
  // Offsets in the format are 32 bits wide, so the cast is exact only while the dump stays below 4
  // GiB.
  uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }
  // Pads with zeros to the next multiple of four: a size of 13 becomes 16, and 16 stays as it is.
  void Align() {
    while (m_bytes.size() % 4) m_bytes.push_back(0);
  }
  // The size of T decides how many bytes are written, so call sites spell the type out:
  // Put<uint16_t>(0) adds two bytes where a plain 0 would add four.
  template <class T>
  void Put(T value) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));  // the host is little-endian x86-64
    m_bytes.insert(m_bytes.end(), raw, raw + sizeof(T));
  }
  void PutBytes(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    m_bytes.insert(m_bytes.end(), p, p + n);
  }
  void Zeros(size_t n) { m_bytes.insert(m_bytes.end(), n, 0); }
  // Overwrites bytes that are already there and never grows the buffer; at + sizeof(T) must not
  // exceed Size(), which is not checked.
  template <class T>
  void PatchAt(uint32_t at, T value) {
    std::memcpy(m_bytes.data() + at, &value, sizeof(T));
  }
  // A length-prefixed UTF-16 string with a terminator; returns its offset.
  uint32_t PutString(const std::string& utf8) {
    Align();
    const uint32_t at = Size();
    const std::u16string wide = Utf8ToUtf16(utf8);
    // The prefix counts bytes without the terminator: "ab" gives 4, then four bytes of text and
    // two of zero, ten in all. The end may thus be off a 4-byte boundary, so callers align before
    // the next record.
    Put<uint32_t>(static_cast<uint32_t>(wide.size() * 2));
    for (char16_t c : wide) Put<uint16_t>(c);
    Put<uint16_t>(0);
    return at;
  }
  // Hands the buffer over by move, so it must be the last call on the writer.
  std::vector<uint8_t> Take() { return std::move(m_bytes); }

 private:
  std::vector<uint8_t> m_bytes;
};

// Also written into the header as the directory's offset, so it must equal what is put before the
// directory: six 32-bit values and one 64-bit value, 24 + 8 = 32.
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kDirectoryEntrySize = 12;
constexpr uint32_t kThreadSize = 48;
constexpr uint32_t kModuleSize = 108;

}  // namespace

std::vector<uint8_t> BuildAmd64Context(const platform::MachineRegisters& r) {
  std::vector<uint8_t> c(kAmd64ContextSize, 0);
  // Copies as many bytes as the argument's type has, so each register member must be as wide as
  // its slot. The selectors at 56 to 66 lie two bytes apart, the general registers from 120 on
  // eight.
  auto put = [&](size_t at, auto value) { std::memcpy(c.data() + at, &value, sizeof value); };
  put(48, kAmd64ContextFlags);
  if (r.hasFxsave) {
    uint32_t mxcsr = 0;
    // MXCSR is at byte 24 of an FXSAVE image and the context holds it twice: on its own at 52 and
    // inside the full image at 256.
    std::memcpy(&mxcsr, r.fxsave + 24, 4);
    put(52, mxcsr);
    std::memcpy(c.data() + 256, r.fxsave, 512);
  }
  put(56, r.cs), put(58, r.ds), put(60, r.es), put(62, r.fs), put(64, r.gs), put(66, r.ss);
  put(68, r.eflags);
  put(120, r.rax), put(128, r.rcx), put(136, r.rdx), put(144, r.rbx);
  put(152, r.rsp), put(160, r.rbp), put(168, r.rsi), put(176, r.rdi);
  put(184, r.r8), put(192, r.r9), put(200, r.r10), put(208, r.r11);
  put(216, r.r12), put(224, r.r13), put(232, r.r14), put(240, r.r15);
  put(248, r.rip);
  return c;
}

std::vector<uint8_t> BuildMiniDump(const MiniDumpContents& contents) {
  // Must match the entry() calls below, whose indexes run from 0 to 3; a further stream needs both
  // changed.
  constexpr uint32_t kStreams = 4;
  Writer w;
  w.Put<uint32_t>(kMiniDumpSignature);
  w.Put<uint32_t>(kMiniDumpVersion);
  w.Put<uint32_t>(kStreams);
  w.Put<uint32_t>(kHeaderSize);
  w.Put<uint32_t>(0);  // checksum
  w.Put<uint32_t>(contents.timeDateStamp);
  w.Put<uint64_t>(0);  // normal dump
  const uint32_t directory = w.Size();
  w.Zeros(kStreams * kDirectoryEntrySize);
  // Fills one reserved slot. Index 2 starts at 32 + 2 * 12 = 56, with the type at 56, the size at
  // 60 and the offset at 64. The file has the size before the offset, the reverse of the
  // parameters.
  auto entry = [&](uint32_t index, uint32_t type, uint32_t at, uint32_t size) {
    const uint32_t e = directory + index * kDirectoryEntrySize;
    w.PatchAt(e, type);
    w.PatchAt(e + 4, size);
    w.PatchAt(e + 8, at);
  };

  // System information.
  const MiniDumpSystem& s = contents.system;
  // Written ahead of the system record, which stores only its offset; written in between, it would
  // split the record.
  const uint32_t csd = w.PutString(s.csdVersion);
  w.Align();
  const uint32_t system = w.Size();
  w.Put<uint16_t>(kArchitectureAmd64);
  w.Put<uint16_t>(s.processorLevel);
  w.Put<uint16_t>(s.processorRevision);
  w.Put<uint8_t>(s.numberOfProcessors);
  w.Put<uint8_t>(s.productType);
  w.Put<uint32_t>(s.majorVersion);
  w.Put<uint32_t>(s.minorVersion);
  w.Put<uint32_t>(s.buildNumber);
  w.Put<uint32_t>(kPlatformLinux);
  w.Put<uint32_t>(csd);
  w.Put<uint16_t>(0);  // suite mask
  w.Put<uint16_t>(0);
  // The field is exactly 12 bytes without a terminator: a longer vendor text is cut, a shorter one
  // is padded with zeros.
  char vendor[12] = {};
  std::memcpy(vendor, s.vendor.data(), std::min<size_t>(12, s.vendor.size()));
  w.PutBytes(vendor, 12);
  w.Put<uint32_t>(s.versionInformation);
  w.Put<uint32_t>(0);  // feature information
  w.Put<uint32_t>(0);  // extended features
  entry(0, kSystemInfoStream, system, w.Size() - system);

  // Contexts and stack bytes first, so the lists can point at them.
  struct Placed {
    uint32_t context = 0, contextSize = 0, stack = 0;
  };
  // Parallel to contents.threads: entry i keeps the offsets that the thread list, and later the
  // memory list, need for thread i.
  std::vector<Placed> placed(contents.threads.size());
  for (size_t i = 0; i < contents.threads.size(); ++i) {
    const MiniDumpThread& t = contents.threads[i];
    w.Align();
    placed[i].context = w.Size();
    std::vector<uint8_t> context = t.hasContext ? BuildAmd64Context(t.registers) : std::vector<uint8_t>();
    // A thread without registers still gets a zeroed context of full size, so its record points at
    // valid space and contextSize is the same for all threads.
    if (!t.hasContext) context.assign(kAmd64ContextSize, 0);
    w.PutBytes(context.data(), context.size());
    placed[i].contextSize = kAmd64ContextSize;
    w.Align();
    placed[i].stack = w.Size();
    w.PutBytes(t.stack.data(), t.stack.size());
  }
  w.Align();
  const uint32_t threads = w.Size();
  // Each list is a 32-bit count followed directly by its records; two threads make 4 + 2 * 48 =
  // 100 bytes.
  w.Put<uint32_t>(static_cast<uint32_t>(contents.threads.size()));
  for (size_t i = 0; i < contents.threads.size(); ++i) {
    const MiniDumpThread& t = contents.threads[i];
    w.Put<uint32_t>(t.id);
    w.Put<uint32_t>(0);  // suspend count
    w.Put<uint32_t>(0);  // priority class
    w.Put<uint32_t>(0);  // priority
    w.Put<uint64_t>(0);  // thread environment block
    w.Put<uint64_t>(t.stackStart);
    w.Put<uint32_t>(static_cast<uint32_t>(t.stack.size()));
    w.Put<uint32_t>(placed[i].stack);
    w.Put<uint32_t>(placed[i].contextSize);
    w.Put<uint32_t>(placed[i].context);
  }
  entry(1, kThreadListStream, threads, w.Size() - threads);

  std::vector<uint32_t> names;
  // All paths go out before the list, since its records must be contiguous; names[i] belongs to
  // module i.
  for (const MiniDumpModule& m : contents.modules) names.push_back(w.PutString(m.path));
  w.Align();
  const uint32_t modules = w.Size();
  w.Put<uint32_t>(static_cast<uint32_t>(contents.modules.size()));
  for (size_t i = 0; i < contents.modules.size(); ++i) {
    const MiniDumpModule& m = contents.modules[i];
    w.Put<uint64_t>(m.base);
    w.Put<uint32_t>(m.size);
    w.Put<uint32_t>(m.checkSum);
    w.Put<uint32_t>(m.timeDateStamp);
    w.Put<uint32_t>(names[i]);
    w.Zeros(52);  // no version resource
    w.Zeros(8);   // no CodeView record
    w.Zeros(8);   // no misc record
    w.Zeros(16);  // reserved
  }
  entry(2, kModuleListStream, modules, w.Size() - modules);

  // No Align is needed: the module list starts aligned and takes 4 + 108 * n bytes, a multiple of
  // four.
  const uint32_t memory = w.Size();
  w.Put<uint32_t>(static_cast<uint32_t>(contents.threads.size()));
  for (size_t i = 0; i < contents.threads.size(); ++i) {
    w.Put<uint64_t>(contents.threads[i].stackStart);
    w.Put<uint32_t>(static_cast<uint32_t>(contents.threads[i].stack.size()));
    // The same offset as in the thread record, so the stack bytes are stored once and referenced
    // twice.
    w.Put<uint32_t>(placed[i].stack);
  }
  entry(3, kMemoryListStream, memory, w.Size() - memory);
  static_assert(kThreadSize == 48 && kModuleSize == 108);
  return w.Take();
}

}  // namespace diagnostics
