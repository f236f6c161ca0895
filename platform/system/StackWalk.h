#pragma once
// Walks the stack of the crashing thread from the machine context the
// signal delivered, and names each address from the binaries' own symbol
// tables and debug information.
//
//   std::vector<platform::StackFrameFacts> frames = platform::WalkStack(ucontext, 64);
//
// Thread safety: one walk at a time (the symbol session is not shared);
// meant for the crash handler. A frame that cannot be named keeps empty
// texts; the walk ends at the first step that fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct StackFrameFacts {
  uint64_t pc = 0, returnAddress = 0, frame = 0, stack = 0;
  std::string module;      // file name of the module, empty when none holds pc
  std::string symbol;      // demangled name, empty when unknown
  uint64_t symbolOffset = 0;
  uint32_t line = 0;
  std::string file;
};

// context is the ucontext_t* a SA_SIGINFO handler receives.
std::vector<StackFrameFacts> WalkStack(void* context, size_t maxFrames);

// Names one address of this process (module, symbol, line) in a fresh frame.
StackFrameFacts DescribeAddress(uint64_t pc);

}  // namespace platform
