// A program that installs the crash handler and then faults as asked:
//   crash_program null      null-pointer write on the main thread
//   crash_program thread    the same on a second thread (its id printed first)
//   crash_program installed prints "installed=1" or "installed=0" and exits
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "diagnostics/CrashHandler.h"

// The faults themselves must reach the processor, not a sanitizer's check.
__attribute__((noinline, no_sanitize("undefined"))) void CrashWithNullPointer(int* volatile* target) {
  **target = 42;
}

__attribute__((noinline)) void CrashOnWorkerThread() {
  std::printf("tid=%ld\n", static_cast<long>(syscall(SYS_gettid)));
  std::fflush(stdout);
  int* volatile nothing = nullptr;
  CrashWithNullPointer(&nothing);
}

int main(int argc, char** argv) {
  const bool installed = diagnostics::InstallCrashHandler();
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "installed") == 0) {
    std::printf("installed=%d\n", installed ? 1 : 0);
    return 0;
  }
  if (std::strcmp(mode, "thread") == 0) {
    std::thread worker(&CrashOnWorkerThread);
    worker.join();
    return 0;
  }
  int* volatile nothing = nullptr;
  CrashWithNullPointer(&nothing);
  return 0;
}
