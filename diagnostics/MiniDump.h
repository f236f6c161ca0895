#pragma once
// The crash dump in the common minidump (MDMP) layout, so that the usual
// minidump readers open it: system information, the thread list with each
// thread's x86-64 context, the module list and the stack memory.
//
//   diagnostics::MiniDumpContents dump;   // filled by the crash filter
//   std::vector<uint8_t> bytes = diagnostics::BuildMiniDump(dump);
//
// Layout: header, stream directory, then the streams and the data they
// point at (names, contexts, stack bytes), all little-endian, 4-aligned.
// Thread safety: pure functions.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/FatalSignals.h"

namespace diagnostics {

inline constexpr uint32_t kMiniDumpSignature = 0x504D444D;  // "MDMP"
inline constexpr uint32_t kMiniDumpVersion = 0xA793;
inline constexpr uint32_t kThreadListStream = 3;
inline constexpr uint32_t kModuleListStream = 4;
inline constexpr uint32_t kMemoryListStream = 5;
inline constexpr uint32_t kSystemInfoStream = 7;
inline constexpr uint32_t kAmd64ContextSize = 1232;
inline constexpr uint32_t kAmd64ContextFlags = 0x0010000F;  // control, integer, segments, floating point
inline constexpr uint16_t kArchitectureAmd64 = 9;
// The platform id minidump readers know as Linux.
inline constexpr uint32_t kPlatformLinux = 0x8201;

struct MiniDumpThread {
  uint32_t id = 0;
  bool hasContext = false;
  platform::MachineRegisters registers{};
  uint64_t stackStart = 0;
  std::vector<uint8_t> stack;
};

struct MiniDumpModule {
  std::string path;
  uint64_t base = 0;
  uint32_t size = 0;
  uint32_t checkSum = 0;
  uint32_t timeDateStamp = 0;
};

struct MiniDumpSystem {
  uint16_t processorLevel = 0, processorRevision = 0;
  uint8_t numberOfProcessors = 0, productType = 1;
  uint32_t majorVersion = 0, minorVersion = 0, buildNumber = 0;
  std::string csdVersion;
  std::string vendor;  // twelve characters of the processor vendor
  uint32_t versionInformation = 0;
};

struct MiniDumpContents {
  MiniDumpSystem system;
  std::vector<MiniDumpThread> threads;
  std::vector<MiniDumpModule> modules;
  uint32_t timeDateStamp = 0;
};

std::vector<uint8_t> BuildMiniDump(const MiniDumpContents& contents);

// The CONTEXT_AMD64 record of registers (kAmd64ContextSize bytes).
std::vector<uint8_t> BuildAmd64Context(const platform::MachineRegisters& registers);

}  // namespace diagnostics
