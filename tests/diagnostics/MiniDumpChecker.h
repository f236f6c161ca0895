#pragma once
// A reader of the MDMP layout for tests: walks the header, the stream
// directory and every stream we write, checking each size and offset
// against the file, and gathers what the tests look at.
#include <cstdint>
#include <string>
#include <vector>

struct MiniDumpSummary {
  uint16_t architecture = 0;
  uint32_t platformId = 0;
  struct Thread {
    uint32_t id = 0;
    uint32_t contextFlags = 0;
    uint64_t rip = 0, rsp = 0;
    uint64_t stackStart = 0;
    uint32_t stackSize = 0;
  };
  std::vector<Thread> threads;
  std::vector<std::string> modules;
  size_t memoryRanges = 0;
};

// Empty when the dump is well formed, else what is wrong with it.
std::string CheckMiniDump(const std::vector<uint8_t>& bytes, MiniDumpSummary& summary);
std::vector<uint8_t> ReadWholeFile(const std::string& path);
