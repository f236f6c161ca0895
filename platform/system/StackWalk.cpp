/*
 * Walks the stack from a saved CPU context with libunwind and names each address through elfutils.
 * WalkStack collects the registers frame by frame and passes a copy of each frame to Symbols,
 * which fills in module, function, file and line as far as they are found. One Symbols serves a
 * whole walk, while DescribeAddress opens one for its single address. Without a usable symbol
 * session the walk still yields the raw addresses.
 */
#include "platform/system/StackWalk.h"

#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <libunwind.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace platform {
namespace {

// A symbol session over this process's own modules.
class Symbols final {
 public:
  Symbols() {
    m_callbacks.find_elf = dwfl_linux_proc_find_elf;
    m_callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
    m_dwfl = dwfl_begin(&m_callbacks);
    if (!m_dwfl) return;
    // Reads the modules mapped at this moment; a library loaded later is unknown to this session.
    if (dwfl_linux_proc_report(m_dwfl, getpid()) != 0 || dwfl_report_end(m_dwfl, nullptr, nullptr) != 0) {
      dwfl_end(m_dwfl);
      m_dwfl = nullptr;
    }
  }
  ~Symbols() {
    if (m_dwfl) dwfl_end(m_dwfl);
  }
  // A copy would end the same session twice, and m_callbacks holds the address of its own object's
  // m_debugPath.
  Symbols(const Symbols&) = delete;
  Symbols& operator=(const Symbols&) = delete;

  void Describe(StackFrameFacts& frame) const {
    if (!m_dwfl) return;
    Dwfl_Module* module = dwfl_addrmodule(m_dwfl, frame.pc);
    if (!module) return;
    const char* path = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (path) {
      const std::string full(path);
      const size_t slash = full.rfind('/');
      frame.module = slash == std::string::npos ? full : full.substr(slash + 1);
    }
    GElf_Off offset = 0;
    GElf_Sym symbol;
    if (const char* name = dwfl_module_addrinfo(module, frame.pc, &offset, &symbol, nullptr, nullptr, nullptr)) {
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                        &std::free);
      // Demangling fails for plain C names; the name is then kept as it stands in the symbol
      // table.
      frame.symbol = status == 0 && plain ? plain.get() : name;
      frame.symbolOffset = offset;
    }
    if (Dwfl_Line* line = dwfl_module_getsrc(module, frame.pc)) {
      int number = 0;
      if (const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
        frame.file = file;
        frame.line = static_cast<uint32_t>(number);
      }
      return;
    }
    DescribeLineWithoutRanges(module, frame);
  }

 private:
  // Some compilers write no address-range table, which the lookup above
  // relies on: then search the compile units one by one.
  static void DescribeLineWithoutRanges(Dwfl_Module* module, StackFrameFacts& frame) {
    Dwarf_Addr bias = 0;
    Dwarf_Die* unit = nullptr;
    while ((unit = dwfl_module_nextcu(module, unit, &bias)) != nullptr) {
      // bias is the distance between loaded addresses and those in the debug data. With pc
      // 0x555555555234 and bias 0x555555554000 the lookup uses 0x1234. A negative result, an
      // error, skips the unit just as 0 does.
      if (dwarf_haspc(unit, frame.pc - bias) <= 0) continue;
      Dwarf_Line* line = dwarf_getsrc_die(unit, frame.pc - bias);
      int number = 0;
      const char* file = line ? dwarf_linesrc(line, nullptr, nullptr) : nullptr;
      if (file && dwarf_lineno(line, &number) == 0) {
        frame.file = file;
        frame.line = static_cast<uint32_t>(number);
      }
      // The first unit that holds the address ends the search, even when it gives no line.
      return;
    }
  }

  char* m_debugPath = nullptr;
  // The session keeps a pointer to this structure, so it must live until dwfl_end. The null
  // m_debugPath selects the library's default search path for debug files.
  Dwfl_Callbacks m_callbacks{nullptr, nullptr, nullptr, &m_debugPath};
  Dwfl* m_dwfl = nullptr;
};

}  // namespace

StackFrameFacts DescribeAddress(uint64_t pc) {
  StackFrameFacts frame;
  frame.pc = pc;
  Symbols().Describe(frame);
  return frame;
}

std::vector<StackFrameFacts> WalkStack(void* context, size_t maxFrames) {
  std::vector<StackFrameFacts> frames;
  unw_cursor_t cursor;
  // The flag says that context comes from a signal, so its pc is the interrupted instruction
  // itself and not a return address.
  if (unw_init_local2(&cursor, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) != 0) return frames;
  const Symbols symbols;
  for (;;) {
    StackFrameFacts frame;
    unw_word_t ip = 0, sp = 0, bp = 0;
    // A pc of 0 marks the end of the chain. The stack and frame registers are optional and stay 0
    // when they cannot be read.
    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
    unw_get_reg(&cursor, UNW_REG_SP, &sp);
    unw_get_reg(&cursor, UNW_X86_64_RBP, &bp);
    frame.pc = ip;
    frame.stack = sp;
    frame.frame = bp;
    // Beyond the innermost frame pc is a return address: name the call.
    StackFrameFacts named = frame;
    // A call may be the last instruction of its line or function, so the return address can
    // already belong to the next one. One byte back lies inside the call.
    if (!frames.empty()) named.pc = ip - 1;
    symbols.Describe(named);
    frame.module = std::move(named.module);
    frame.symbol = std::move(named.symbol);
    // Adds the byte back so that the offset fits the stored pc: for return address 0x1010 in a
    // function at 0x1000, the lookup at 0x100f gives 0xf, stored as 0x10.
    frame.symbolOffset = named.symbolOffset + (frames.empty() ? 0 : 1);
    frame.line = named.line;
    frame.file = std::move(named.file);
    // This frame's pc is where the previous, inner frame returns to; the last frame stored gets no
    // return address.
    if (!frames.empty()) frames.back().returnAddress = ip;
    frames.push_back(std::move(frame));
    if (frames.size() >= maxFrames || unw_step(&cursor) <= 0) break;
  }
  return frames;
}

}  // namespace platform
