#pragma once
// What the crash reporter learns about the machine and the running process:
// uname, /etc/os-release, /proc. Each reader fills what it finds and leaves
// the rest zero or empty; none fails as a whole.
//
// Thread safety: free functions, callable from any thread, and from the
// crash handler (they allocate, which the reporter accepts).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct OsFacts {
  std::string prettyName;  // PRETTY_NAME of os-release
  std::string sysname, release, version, machine;
  uint32_t major = 0, minor = 0, patch = 0;  // of the kernel release
};
OsFacts ReadOsFacts();
// PRETTY_NAME (else NAME) of an os-release text.
std::string ParseOsPrettyName(const std::string& osRelease);

struct HostNames {
  std::string hostName, fullyQualified, domain;
};
HostNames ReadHostNames();

struct CpuFacts {
  int index = 0;
  uint32_t mhz = 0;
  uint32_t family = 0, model = 0, stepping = 0;
  std::string vendor, modelName;
};
std::vector<CpuFacts> ReadCpuFacts();
std::vector<CpuFacts> ParseCpuInfo(const std::string& text);

struct MemoryFacts {
  uint64_t total = 0, available = 0, swapTotal = 0, swapFree = 0;  // bytes
};
MemoryFacts ReadMemoryFacts();

struct ProcessFacts {
  int64_t startUnixMs = 0;  // when the process started
  uint64_t userUs = 0, kernelUs = 0;
  uint64_t minorFaults = 0, majorFaults = 0;
  uint64_t peakResident = 0, resident = 0, virtualSize = 0, peakVirtual = 0, data = 0;  // bytes
  uint64_t readCalls = 0, writeCalls = 0, readBytes = 0, writeBytes = 0;
  int nice = 0;
  bool realtime = false;
  pid_t processId = 0;
  std::string firstEnvironmentEntry;  // the environment block's first "NAME=value"
};
ProcessFacts ReadProcessFacts();

// The process's arguments joined by blanks.
std::string ReadCommandLine();
// The pid of a tracer attached to this process, 0 when none.
pid_t ReadTracerPid();
std::vector<pid_t> ListThreadIds();
pid_t CurrentThreadId();

struct MappedFile {
  std::string path;
  uint64_t base = 0, end = 0;
  int64_t modifiedUnixSeconds = 0;
};
// Every file mapped with code, with the span of all its mappings.
std::vector<MappedFile> ReadMappedFiles();
// The mapping that holds address; false when none does.
bool FindMapping(uint64_t address, uint64_t& start, uint64_t& end);

}  // namespace platform

namespace platform {

// Copies size bytes of this process's memory at address through the kernel
// (so that neither unmapped pages nor a memory checker's poisoned stack
// bytes fault); false when the range cannot be read whole.
bool ReadOwnMemory(uint64_t address, size_t size, std::vector<uint8_t>& bytes);

}  // namespace platform
