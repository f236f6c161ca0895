#pragma once
// The process's resident-set peak, for tests that bound what a step may
// make resident: the kernel's VmHWM, and a way to start it again from what
// is resident now.
//
//   ASSERT_TRUE(ResetPeakResident());
//   const uint64_t before = PeakResidentKiB();
//   ... the step ...
//   EXPECT_LT(PeakResidentKiB() - before, 64u * 1024);
#include <cstdint>
#include <fstream>
#include <string>

// The peak in KiB; 0 when the kernel does not say.
inline uint64_t PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// Lets the peak start again from what is resident now.
inline bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return !clear.fail();
}
