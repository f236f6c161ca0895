#pragma once
// The stand-in for a process's unhandled-exception filter: one handler for
// the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT), run on an
// alternate stack so that it also runs when the stack has overflowed.
//
//   platform::InstallFatalSignalHandler(&OnCrash);
//
// After the callback the handler that was installed before is called with
// the same arguments; when there was none, the signal's default action
// follows (the process ends as it would have without us). The callback runs
// at most once per process; a fault on another thread meanwhile, or inside
// the callback, goes straight to the previous handling.
//
// The callback runs on a helper thread with a stack of its own, while the
// faulting thread waits: a thread's signal stack (ours, or the one a
// sanitizer gives each thread) is too small for the report. When no
// helper can be started it runs on the faulting thread itself.
//
// Thread safety: install once, at start-up, before other threads exist.
#include <signal.h>

#include <cstdint>

namespace platform {

struct FatalSignal {
  int number;
  const siginfo_t* info;
  void* context;     // ucontext_t*
  pid_t thread;      // the thread that faulted
  pid_t reporter;    // the thread running the callback (may differ, see below)
};

using FatalSignalCallback = void (*)(const FatalSignal& signal);

// False when the alternate stack or a handler could not be set.
bool InstallFatalSignalHandler(FatalSignalCallback callback);

// The signals handled, for those that describe them.
inline constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

}  // namespace platform

namespace platform {

// The x86-64 registers of a signal's machine context; fxsave holds the
// floating-point and vector state in the processor's FXSAVE layout.
struct MachineRegisters {
  uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp, r8, r9, r10, r11, r12, r13, r14, r15, rip;
  uint32_t eflags;
  uint16_t cs, ds, es, fs, gs, ss;
  bool hasFxsave;
  unsigned char fxsave[512];
};

// Fills registers from a ucontext_t*; false when context is null.
bool ReadMachineRegisters(const void* context, MachineRegisters& registers);

}  // namespace platform
