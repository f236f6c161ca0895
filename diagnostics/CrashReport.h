/*
 * Models a crash report as nested records, with CCrashReport as the root that holds the others by
 * value. Single blocks derive from Serializable, while the rows of its four tables (processors,
 * stack frames, threads, modules) derive from CSqlDataRecord and sit in a CDataTable. The integer
 * members start at zero and the strings empty, so a value that could not be collected stays zero
 * or empty rather than undefined. CRegisters serves twice, for the fault itself and for each
 * thread row.
 */
#pragma once
// The crash report: what the crash filter collects about the machine, the
// process, the fault, the stack, the threads and the modules, written as one
// XML document by COstreamOnXml. The program never reads it back.
//
// Addresses, sizes of memory and registers are 64-bit: the 32-bit members
// of the original layout would cut every address of an x86-64 process.
//
// Thread safety: plain records, filled and written by the crashing thread.
#include <cstdint>
#include <string>
#include <vector>

#include "serialization/DataTable.h"
#include "serialization/DateTypes.h"
#include "serialization/Serializable.h"

namespace diagnostics {

struct COsVersion : Serializable<COsVersion> {
  std::string Caption;
  uint32_t MajorVersion = 0;
  uint32_t MinorVersion = 0;
  uint32_t BuildNumber = 0;
  uint32_t PlatformId = 0;
  // A fixed array of UTF-16 units: a text of up to 127 units leaves room for the terminating zero,
  // and whoever fills it must cut longer ones. The initializer zeroes it all, which reads as an
  // empty string.
  char16_t CSDVersion[128] = {};
  uint16_t ServicePackMajor = 0;
  uint16_t ServicePackMinor = 0;
  uint16_t SuiteMask = 0;
  uint8_t ProductType = 0;
  VEXA_DECLARE_MEMBERS();
};

struct CComputerNames : Serializable<CComputerNames> {
  std::string DnsDomain, DnsFullyQualified, DnsHostname, NetBIOS;
  std::string PhysicalDnsDomain, PhysicalDnsFullyQualified, PhysicalDnsHostname, PhysicalNetBIOS;
  VEXA_DECLARE_MEMBERS();
};

struct CEnvironmentInfo : Serializable<CEnvironmentInfo> {
  std::string Os, Path, HomePath, Temp;
  VEXA_DECLARE_MEMBERS();
};

struct CTimeZoneInfo : Serializable<CTimeZoneInfo> {
  // The biases are signed because a zone can lie on either side of UTC.
  int32_t Bias = 0;
  char16_t StandardName[32] = {};
  SystemTime StandardDate;
  int32_t StandardBias = 0;
  char16_t DaylightName[32] = {};
  SystemTime DaylightDate;
  int32_t DaylightBias = 0;
  VEXA_DECLARE_MEMBERS();
};

struct CPlatformInfo : Serializable<CPlatformInfo> {
  COsVersion OS;
  CComputerNames ComputerName;
  std::string SystemDirectory;
  std::string WindowsDirectory;
  CEnvironmentInfo EnvironmentStrings;
  CTimeZoneInfo TimeZone;
  VEXA_DECLARE_MEMBERS();
};

struct CLocaleInfo : Serializable<CLocaleInfo> {
  std::string DefaultAnsiCodePage, DefaultCodePage, Country, Language;
  VEXA_DECLARE_MEMBERS();
};

struct CProcessorInfo : CSqlDataRecord<CProcessorInfo> {
  int32_t Processor = 0;
  uint32_t MHz = 0;
  std::string VendorIdentifier, Identifier, ProcessorNameString;
  VEXA_DECLARE_MEMBERS();
};

struct CSystemInfo : Serializable<CSystemInfo> {
  uint16_t ProcessorArchitecture = 0;
  uint32_t PageSize = 0;
  uint64_t MinimumApplicationAddress = 0;
  uint64_t MaximumApplicationAddress = 0;
  // With one bit per processor the mask has room for 64; NumberOfProcessors is a plain count and
  // can go beyond that.
  uint64_t ActiveProcessorMask = 0;
  uint32_t NumberOfProcessors = 0;
  uint32_t ProcessorType = 0;
  uint32_t AllocationGranularity = 0;
  uint16_t ProcessorLevel = 0;
  uint16_t ProcessorRevision = 0;
  VEXA_DECLARE_MEMBERS();
};

struct CMemoryStatus : Serializable<CMemoryStatus> {
  uint32_t MemoryLoad = 0;
  // Counted in bytes, 16 GiB is 2^34, which a 32-bit member would cut to 0.
  uint64_t TotalPhys = 0, AvailPhys = 0, TotalPageFile = 0, AvailPageFile = 0, TotalVirtual = 0, AvailVirtual = 0;
  VEXA_DECLARE_MEMBERS();
};

struct CProcessTimes : Serializable<CProcessTimes> {
  FileTime CreateionTime, ExitTime, KernelTime, UserTime;
  VEXA_DECLARE_MEMBERS();
};

struct CIoCounters : Serializable<CIoCounters> {
  uint64_t ReadOperationCount = 0, WriteOperationCount = 0, OtherOperationCount = 0;
  uint64_t ReadTransferCount = 0, WriteTransferCount = 0, OtherTransferCount = 0;
  VEXA_DECLARE_MEMBERS();
};

struct CMemoryCounters : Serializable<CMemoryCounters> {
  uint64_t PageFaultCount = 0, PeakWorkingSetSize = 0, WorkingSetSize = 0;
  uint64_t QuotaPeakPagedPoolUsage = 0, QuotaPagedPoolUsage = 0, QuotaPeakNonPagedPoolUsage = 0,
           QuotaNonPagedPoolUsage = 0;
  uint64_t PagefileUsage = 0, PeakPagefileUsage = 0;
  VEXA_DECLARE_MEMBERS();
};

// Stays zero: the desktop keeps no per-process count of window objects.
struct CGuiResources : Serializable<CGuiResources> {
  uint32_t GdiObjects = 0, UserObjects = 0;
  VEXA_DECLARE_MEMBERS();
};

struct CProcessInfo : Serializable<CProcessInfo> {
  uint32_t ProcessId = 0;
  std::string FullPath;
  std::string ProcessClass;
  std::string CommandLine;
  // One string here, unlike CPlatformInfo::EnvironmentStrings, which is a record of four separate
  // values under the same name.
  std::string EnvironmentStrings;
  uint32_t ProcessVersion = 0;
  CProcessTimes ProcessTimes;
  CIoCounters IoCounters;
  CMemoryCounters ProcessMemoryCounters;
  CGuiResources GuiResources;
  VEXA_DECLARE_MEMBERS();
};

// The x86-64 register set of a thread.
struct CRegisters : Serializable<CRegisters> {
  uint64_t Rax = 0, Rbx = 0, Rcx = 0, Rdx = 0, Rsi = 0, Rdi = 0, Rip = 0, Rsp = 0, Rbp = 0;
  uint64_t R8 = 0, R9 = 0, R10 = 0, R11 = 0, R12 = 0, R13 = 0, R14 = 0, R15 = 0;
  // Segment selectors are 16 bits wide on x86-64, so these members hold them zero-extended. The
  // binary context in MiniDump.cpp gives them two bytes each instead.
  uint32_t SegCs = 0, SegDs = 0, SegEs = 0, SegFs = 0, SegGs = 0, SegSs = 0, EFlags = 0;
  VEXA_DECLARE_MEMBERS();
};

// The code and its name belong together: ExceptionCodeForSignal gives the first and
// ExceptionCodeName turns it into the second, for example 0xC0000005 and
// EXCEPTION_ACCESS_VIOLATION. Change one and the other must follow.
struct CExceptionRecord : Serializable<CExceptionRecord> {
  uint32_t ExceptionCode = 0;
  std::string ExceptionCodeName;
  uint32_t ExceptionFlags = 0;
  uint64_t ExceptionAddress = 0;
  VEXA_DECLARE_MEMBERS();
};

struct CExceptionInfo : Serializable<CExceptionInfo> {
  CExceptionRecord ExceptionRecord;
  CRegisters ContextRecord;
  VEXA_DECLARE_MEMBERS();
};

struct CLocalItem : Serializable<CLocalItem> {
  // All three are text, so a value has to be formatted before it is stored here.
  std::string Name, Type, Value;
  VEXA_DECLARE_MEMBERS();
};

struct CLocals : Serializable<CLocals> {
  std::vector<CLocalItem> Parameters;
  std::vector<CLocalItem> Variables;
  VEXA_DECLARE_MEMBERS();
};

// The addresses stand apart from the symbol data, so a frame whose symbol or source line was not
// found can still be reported by AddrPC, with empty strings and LineNumber 0.
struct CStackFrame : CSqlDataRecord<CStackFrame> {
  uint64_t AddrPC = 0, AddrReturn = 0, AddrFrame = 0, AddrStack = 0;
  std::string Module;
  std::string Symbol;
  uint32_t LineNumber = 0;
  std::string FileName;
  CLocals Locals;
  VEXA_DECLARE_MEMBERS();
};

struct CThreadInfo : CSqlDataRecord<CThreadInfo> {
  uint32_t ThreadId = 0;
  uint64_t StackBase = 0;
  uint64_t StackEnd = 0;
  // There is no flag for registers that could not be read: they stay zero and look the same as
  // registers that held zero. MiniDumpThread keeps hasContext for that.
  CRegisters Context;
  VEXA_DECLARE_MEMBERS();
};

struct CModuleInfo : CSqlDataRecord<CModuleInfo> {
  std::string FullPath;
  // An address belongs to the module when it is at least BaseOfImage and below BaseOfImage +
  // SizeOfImage: base 0x400000 with size 0x2000 covers 0x401234 but not 0x402000. The sum must be
  // formed in 64 bits.
  uint64_t BaseOfImage = 0;
  uint32_t SizeOfImage = 0;
  uint32_t CheckSum = 0;
  // A FileTime here, but a 32-bit number in MiniDumpModule, so one value cannot simply be assigned
  // to the other.
  FileTime TimeDateStamp;
  VEXA_DECLARE_MEMBERS();
};

struct CCrashReport : Serializable<CCrashReport> {
  CPlatformInfo Platform;
  CLocaleInfo Locale;
  CDataTable<CProcessorInfo> Processors;
  CSystemInfo SystemInfo;
  CMemoryStatus MemoryStatus;
  CProcessInfo Process;
  // The faulting thread's registers can appear twice, here and in its row of Threads. Nothing in
  // these records keeps the two equal; the code that fills them has to.
  CExceptionInfo Exception;
  CDataTable<CStackFrame> Callstack;
  CDataTable<CThreadInfo> Threads;
  CDataTable<CModuleInfo> Modules;
  VEXA_DECLARE_MEMBERS();
};

}  // namespace diagnostics
