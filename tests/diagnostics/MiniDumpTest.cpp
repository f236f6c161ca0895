/*
 * Builds a small dump in memory and runs it through the layout checker, which returns an empty
 * string for a well-formed file and otherwise the complaint. The same dump is then spoiled in four
 * ways, to show that the checker can fail at all. The remaining tests are tables of inputs and
 * expected names for signals, exception codes and nice values.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "MiniDumpChecker.h"
#include "diagnostics/CrashCollector.h"
#include "diagnostics/ExceptionCodes.h"
#include "diagnostics/MiniDump.h"

using namespace diagnostics;

namespace {

MiniDumpContents SmallDump() {
  MiniDumpContents dump;
  dump.system.csdVersion = "Linux 6.1.0";
  dump.system.vendor = "GenuineIntel";
  MiniDumpThread thread;
  thread.id = 77;
  thread.hasContext = true;
  thread.registers.rip = 0x401000;
  thread.registers.rsp = 0x7ffd0000;
  // The stack begins 128 bytes below rsp, so the 300 bytes reach 172 bytes past it and rsp lies
  // inside the saved range.
  thread.stackStart = 0x7ffd0000 - 128;
  thread.stack.assign(300, 0xAB);  // not a multiple of 4: the next item must be realigned
  dump.threads.push_back(thread);
  // The second thread has neither registers nor stack, and its contextFlags must read back as 0.
  dump.threads.push_back(MiniDumpThread{78, false, {}, 0, {}});
  dump.modules.push_back({"/opt/vexa/VexaPrintDaemon", 0x400000, 0x10000, 0, 1});
  return dump;
}

}  // namespace

TEST(MiniDump, SmallDumpPassesTheLayoutChecker) {
  MiniDumpSummary summary;
  ASSERT_EQ(CheckMiniDump(BuildMiniDump(SmallDump()), summary), "");
  ASSERT_EQ(summary.threads.size(), 2u);
  EXPECT_EQ(summary.threads[0].id, 77u);
  EXPECT_EQ(summary.threads[0].rip, 0x401000u);
  EXPECT_EQ(summary.threads[0].rsp, 0x7ffd0000u);
  EXPECT_EQ(summary.threads[0].contextFlags, kAmd64ContextFlags);
  EXPECT_EQ(summary.threads[0].stackSize, 300u);
  EXPECT_EQ(summary.threads[1].contextFlags, 0u);
  EXPECT_EQ(summary.modules, std::vector<std::string>{"/opt/vexa/VexaPrintDaemon"});
  EXPECT_EQ(summary.memoryRanges, 2u);
}

TEST(MiniDump, CheckerRejectsBrokenLayouts) {
  const std::vector<uint8_t> good = BuildMiniDump(SmallDump());
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. The last one flips a
    // bit at offset 48: 32 bytes of header, one directory entry of 12 and the 4-byte type of the
    // second entry lead to that entry's size.
    void (*spoil)(std::vector<uint8_t>&);
  } cases[] = {
      {"truncated", [](std::vector<uint8_t>& b) { b.resize(b.size() - 10); }},
      {"signature", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
      {"directory past the end", [](std::vector<uint8_t>& b) { std::memset(b.data() + 12, 0x7F, 4); }},
      {"stream size", [](std::vector<uint8_t>& b) { b[32 + 12 + 4] ^= 0x10; }},
  };
  for (const Case& c : cases) {
    // Each case spoils a fresh copy, so a rejection is due to that one change.
    std::vector<uint8_t> bytes = good;
    c.spoil(bytes);
    MiniDumpSummary summary;
    EXPECT_NE(CheckMiniDump(bytes, summary), "") << c.what;
  }
}

TEST(ExceptionCodes, SignalsMapToTheFaultNames) {
  struct Case {
    int signal, code;
    const char* name;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, "EXCEPTION_ACCESS_VIOLATION"},
      {SIGBUS, BUS_ADRALN, "EXCEPTION_DATATYPE_MISALIGNMENT"},
      {SIGBUS, BUS_ADRERR, "EXCEPTION_IN_PAGE_ERROR"},
      {SIGILL, ILL_ILLOPC, "EXCEPTION_ILLEGAL_INSTRUCTION"},
      {SIGILL, ILL_PRVOPC, "EXCEPTION_PRIV_INSTRUCTION"},
      {SIGFPE, FPE_INTDIV, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {SIGFPE, FPE_FLTINV, "EXCEPTION_FLT_INVALID_OPERATION"},
      {SIGABRT, SI_TKILL, "Aborted"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExceptionCodeName(ExceptionCodeForSignal(c.signal, c.code), c.signal), c.name) << c.signal;
  // A code without a name is written as hexadecimal text.
  EXPECT_EQ(ExceptionCodeName(0x12345678, 0), "0x12345678");
}

// A higher nice value means a lower priority, so 19 is Idle and -20 is High. The realtime flag
// decides over a nice value of 0.
TEST(ExceptionCodes, NiceValuesNameThePriorityClass) {
  struct Case {
    int nice;
    bool realtime;
    const char* name;
  } cases[] = {{0, false, "Normal"}, {5, false, "Below Normal"}, {19, false, "Idle"},
               {-5, false, "Above Normal"}, {-20, false, "High"}, {0, true, "Realtime"}};
  for (const Case& c : cases) EXPECT_EQ(PriorityClassName(c.nice, c.realtime), c.name) << c.nice;
}
