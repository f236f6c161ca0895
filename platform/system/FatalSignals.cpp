/*
 * Routes the fatal signals to one callback and then to the handling that was in place before.
 * Installation registers an alternate stack, stores the callback and saves each signal's previous
 * action. The handler lets the first fault through an atomic flag, runs the callback on a fresh
 * thread, joins it and passes the signal on. Apart from this, a register reader copies the machine
 * state out of a signal's context.
 */
#include "platform/system/FatalSignals.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace platform {
namespace {

// The report walks the stack and reads debug information: far more than
// a minimal signal stack holds.
constexpr size_t kAlternateStackSize = 1 << 20;

FatalSignalCallback g_callback = nullptr;
std::atomic<bool> g_entered{false};
// Slot i keeps the action that kFatalSignals[i] had before, so both arrays must keep the same
// order.
struct sigaction g_previous[sizeof kFatalSignals / sizeof kFatalSignals[0]];

struct sigaction* PreviousFor(int number) {
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    if (kFatalSignals[i] == number) return &g_previous[i];
  }
  return nullptr;
}

void PassOn(int number, siginfo_t* info, void* context) {
  struct sigaction* previous = PreviousFor(number);
  // SA_SIGINFO tells which of the two handler forms the saved action uses, so it is tested before
  // sa_handler is read.
  if (previous && (previous->sa_flags & SA_SIGINFO) && previous->sa_sigaction) {
    previous->sa_sigaction(number, info, context);
    return;
  }
  if (previous && previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN) {
    previous->sa_handler(number);
    return;
  }
  // Default action: a fault repeats when the handler returns and then ends
  // the process; a sent signal (abort, kill) is raised once more.
  signal(number, SIG_DFL);
  // The signal is blocked while its own handler runs, so the raise leaves it pending and the
  // default action strikes once the handler returns.
  if (!info || info->si_code <= 0) raise(number);
}

constexpr size_t kReporterStackSize = 8u << 20;

void* RunReporter(void* argument) {
  auto* fatal = static_cast<FatalSignal*>(argument);
  // Replaces the faulting thread's id that OnFatalSignal put here, so that the callback can tell
  // the two threads apart.
  fatal->reporter = static_cast<pid_t>(syscall(SYS_gettid));
  g_callback(*fatal);
  return nullptr;
}

void OnFatalSignal(int number, siginfo_t* info, void* context) {
  if (!g_entered.exchange(true) && g_callback) {
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    // Lives on the faulting thread's stack; the join below keeps it valid for as long as the
    // reporter uses it.
    FatalSignal fatal{number, info, context, self, self};
    pthread_attr_t attributes;
    pthread_t reporter;
    bool ran = false;
    if (pthread_attr_init(&attributes) == 0) {
      if (pthread_attr_setstacksize(&attributes, kReporterStackSize) == 0 &&
          pthread_create(&reporter, &attributes, &RunReporter, &fatal) == 0) {
        ran = pthread_join(reporter, nullptr) == 0;
      }
      pthread_attr_destroy(&attributes);
    }
    if (!ran) {
      fatal.reporter = self;
      g_callback(fatal);
    }
  }
  PassOn(number, info, context);
}

}  // namespace

bool InstallFatalSignalHandler(FatalSignalCallback callback) {
  void* memory = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAlternateStackSize;
  // The stack lives as long as the process: the handler may run at any time.
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kAlternateStackSize);
    return false;
  }
  // Stored before the first handler goes in, so that a signal arriving halfway through the loop
  // already finds it.
  g_callback = callback;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = &OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    if (sigaction(kFatalSignals[i], &action, &g_previous[i]) != 0) return false;
  }
  return true;
}

}  // namespace platform

#include <ucontext.h>

namespace platform {

bool ReadMachineRegisters(const void* context, MachineRegisters& r) {
  // Zeroed first, so ds and es, which are not filled below, read 0, and hasFxsave stays false when
  // the context has no floating-point state.
  std::memset(&r, 0, sizeof r);
  if (!context) return false;
  const auto* uc = static_cast<const ucontext_t*>(context);
  const greg_t* g = uc->uc_mcontext.gregs;
  auto u = [&](int i) { return static_cast<uint64_t>(g[i]); };
  r.rax = u(REG_RAX), r.rbx = u(REG_RBX), r.rcx = u(REG_RCX), r.rdx = u(REG_RDX);
  r.rsi = u(REG_RSI), r.rdi = u(REG_RDI), r.rbp = u(REG_RBP), r.rsp = u(REG_RSP);
  r.r8 = u(REG_R8), r.r9 = u(REG_R9), r.r10 = u(REG_R10), r.r11 = u(REG_R11);
  r.r12 = u(REG_R12), r.r13 = u(REG_R13), r.r14 = u(REG_R14), r.r15 = u(REG_R15);
  r.rip = u(REG_RIP);
  r.eflags = static_cast<uint32_t>(g[REG_EFL]);
  // CSGSFS packs cs, gs and fs in its low three 16-bit words.
  const uint64_t segments = u(REG_CSGSFS);
  // Each cast keeps the low 16 bits after its shift, and ss sits in the top word:
  // 0x002B000000000033 gives cs 0x33, gs 0, fs 0 and ss 0x2B.
  r.cs = static_cast<uint16_t>(segments);
  r.gs = static_cast<uint16_t>(segments >> 16);
  r.fs = static_cast<uint16_t>(segments >> 32);
  r.ss = static_cast<uint16_t>(segments >> 48);
  if (uc->uc_mcontext.fpregs) {
    // The copy fills the fxsave array exactly; a platform with another size of state fails to
    // compile here.
    static_assert(sizeof(*uc->uc_mcontext.fpregs) == 512);
    std::memcpy(r.fxsave, uc->uc_mcontext.fpregs, 512);
    r.hasFxsave = true;
  }
  return true;
}

}  // namespace platform
