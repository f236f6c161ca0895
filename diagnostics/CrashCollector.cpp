#include "diagnostics/CrashCollector.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "diagnostics/ExceptionCodes.h"
#include "platform/HostInfo.h"
#include "platform/LocalTime.h"
#include "platform/Version.h"
#include "platform/system/ProcessFacts.h"
#include "platform/system/StackWalk.h"
#include "serialization/Strings.h"
#include "platform/UserPaths.h"


namespace diagnostics {
namespace {

constexpr uint64_t kFileTimeUnixOffsetMs = 11644473600000ull;
constexpr size_t kMaxExpansion = 512;

// File times count units of 100 ns, 10000 to the millisecond, so Unix time 0 becomes
// 116444736000000000.
FileTime FromUnixMs(int64_t ms) { return FileTime{static_cast<uint64_t>(ms + kFileTimeUnixOffsetMs) * 10000}; }
// A duration has no epoch, so no offset is added: 1500000 us, or 1.5 s, becomes 15000000 units.
FileTime FromDurationUs(uint64_t us) { return FileTime{us * 10}; }

// N counts 16-bit units, not bytes. At most N - 1 are copied, so longer text is cut and the
// terminator always fits.
template <size_t N>
void CopyWide(char16_t (&target)[N], const std::string& utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  const size_t n = std::min(wide.size(), N - 1);
  std::memcpy(target, wide.data(), n * 2);
  target[n] = 0;
}

// An unset variable and an empty one both give an empty string, so callers need only one test for
// their default.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value).substr(0, kMaxExpansion) : std::string();
}

void CollectPlatform(CPlatformInfo& p, const platform::OsFacts& os) {
  p.OS.Caption = os.prettyName;
  // The separating space is added only after a non-empty name, as in "Name (kernel 6.1), 64-bit".
  if (!os.release.empty()) p.OS.Caption += (p.OS.Caption.empty() ? "" : " ") + std::string("(kernel ") + os.release + ")";
  if (os.machine == "x86_64") p.OS.Caption += ", 64-bit";
  p.OS.MajorVersion = os.major;
  p.OS.MinorVersion = os.minor;
  p.OS.BuildNumber = os.patch;
  p.OS.PlatformId = kPlatformLinux;
  CopyWide(p.OS.CSDVersion, os.version);
  p.OS.ProductType = 1;  // a workstation

  const platform::HostNames names = platform::ReadHostNames();
  CComputerNames& c = p.ComputerName;
  // The system gives one set of names, so the plain and the physical fields receive the same
  // values.
  c.DnsDomain = c.PhysicalDnsDomain = names.domain;
  c.DnsFullyQualified = c.PhysicalDnsFullyQualified = names.fullyQualified;
  c.DnsHostname = c.PhysicalDnsHostname = names.hostName;
  c.NetBIOS = c.PhysicalNetBIOS = platform::ComputerName();
  p.SystemDirectory = "/usr/lib";
  p.WindowsDirectory = "/";
  p.EnvironmentStrings.Os = os.sysname;
  p.EnvironmentStrings.Path = Env("PATH");
  p.EnvironmentStrings.HomePath = Env("HOME");
  p.EnvironmentStrings.Temp = Env("TMPDIR").empty() ? "/tmp" : Env("TMPDIR");

  const platform::TimeZoneFacts zone = platform::LocalTimeZone();
  p.TimeZone.Bias = zone.biasMinutes;
  CopyWide(p.TimeZone.StandardName, zone.standardName);
  CopyWide(p.TimeZone.DaylightName, zone.daylightName);
  // In minutes, and fixed at one hour for a zone with daylight time.
  p.TimeZone.DaylightBias = zone.hasDaylight ? -60 : 0;
}

void CollectLocale(CLocaleInfo& l) {
  // The first non-empty variable wins, in the order the C library uses for the character type.
  // "de_DE.UTF-8" gives codeset "UTF-8", language "de" and country "DE"; "C" gives language "C"
  // and no country.
  std::string name = Env("LC_ALL");
  if (name.empty()) name = Env("LC_CTYPE");
  if (name.empty()) name = Env("LANG");
  if (name.empty()) name = "C";
  const size_t dot = name.find('.');
  const std::string codeset = dot == std::string::npos ? "ANSI_X3.4-1968" : name.substr(dot + 1);
  // Cuts at the first dot or at sign. A missing one is npos, the largest value, so std::min picks
  // the other, and with neither the whole name stays.
  const std::string base = name.substr(0, std::min(name.find('.'), name.find('@')));
  const size_t underscore = base.find('_');
  l.DefaultAnsiCodePage = l.DefaultCodePage = codeset;
  l.Language = base.substr(0, underscore);
  l.Country = underscore == std::string::npos ? std::string() : base.substr(underscore + 1);
}

void CollectProcessors(CCrashReport& report, CSystemInfo& s, MiniDumpSystem& dump) {
  const std::vector<platform::CpuFacts> cpus = platform::ReadCpuFacts();
  for (const platform::CpuFacts& cpu : cpus) {
    CProcessorInfo row;
    row.Processor = cpu.index;
    row.MHz = cpu.mhz;
    row.VendorIdentifier = cpu.vendor;
    char identifier[96];
    // The buffer is large enough for three ten-digit numbers, so the text is not cut.
    std::snprintf(identifier, sizeof identifier, "Intel64 Family %u Model %u Stepping %u", cpu.family, cpu.model,
                  cpu.stepping);
    row.Identifier = identifier;
    row.ProcessorNameString = cpu.modelName;
    report.Processors.Add(row);
  }
  const long pageSize = sysconf(_SC_PAGESIZE);
  s.ProcessorArchitecture = kArchitectureAmd64;
  // sysconf returns -1 on failure, which is stored as 0 and not cast to a huge size.
  s.PageSize = s.AllocationGranularity = pageSize > 0 ? static_cast<uint32_t>(pageSize) : 0;
  s.MinimumApplicationAddress = 0x10000;
  s.MaximumApplicationAddress = 0x7FFFFFFEFFFFull;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  s.NumberOfProcessors = online > 0 ? static_cast<uint32_t>(online) : static_cast<uint32_t>(cpus.size());
  // Shifting a 64-bit value by 64 is undefined, so 64 or more processors get a full mask. Four
  // processors give 0xF.
  s.ActiveProcessorMask = s.NumberOfProcessors >= 64 ? ~0ull : (1ull << s.NumberOfProcessors) - 1;
  s.ProcessorType = 8664;
  if (!cpus.empty()) {
    s.ProcessorLevel = static_cast<uint16_t>(cpus[0].family);
    // Model in the high byte, stepping in the low one: model 0x9E with stepping 10 gives 0x9E0A.
    // The first processor stands for all of them.
    s.ProcessorRevision = static_cast<uint16_t>(cpus[0].model << 8 | cpus[0].stepping);
    dump.vendor = cpus[0].vendor;
    // Rebuilds the CPUID signature, which splits the model into two nibbles and keeps any family
    // above 15 in a separate extended field. Family 6, model 0x9E, stepping 10 gives 0x906EA;
    // family 25 is stored as 15 plus an extended 10.
    dump.versionInformation = cpus[0].stepping | (cpus[0].model & 0xF) << 4 | (cpus[0].model >> 4) << 16 |
                              std::min(cpus[0].family, 15u) << 8 |
                              (cpus[0].family > 15 ? cpus[0].family - 15 : 0) << 20;
  }
  dump.processorLevel = s.ProcessorLevel;
  dump.processorRevision = s.ProcessorRevision;
  // Capped before the cast to 8 bits, where 256 would otherwise turn into 0.
  dump.numberOfProcessors = static_cast<uint8_t>(std::min<uint32_t>(s.NumberOfProcessors, 255));
}

void CollectMemory(CMemoryStatus& m, uint64_t virtualSize) {
  const platform::MemoryFacts facts = platform::ReadMemoryFacts();
  m.TotalPhys = facts.total;
  m.AvailPhys = facts.available;
  // The share in use, in percent: with 16 GB in total and 4 GB available it is 75. An unknown
  // total gives 0 and avoids a division by zero.
  m.MemoryLoad = facts.total ? static_cast<uint32_t>(100 - facts.available * 100 / facts.total) : 0;
  // Windows counts physical memory in its page file totals, so RAM and swap are added.
  m.TotalPageFile = facts.total + facts.swapTotal;
  m.AvailPageFile = facts.available + facts.swapFree;
  m.TotalVirtual = 0x7FFFFFFEFFFFull - 0x10000;
  // Compared first because the unsigned difference would wrap if the process had more mapped than
  // this range.
  m.AvailVirtual = m.TotalVirtual > virtualSize ? m.TotalVirtual - virtualSize : 0;
}

platform::ProcessFacts CollectProcess(CProcessInfo& p) {
  const platform::ProcessFacts facts = platform::ReadProcessFacts();
  p.ProcessId = static_cast<uint32_t>(facts.processId);
  p.FullPath = platform::ExecutablePath().string();
  p.ProcessClass = PriorityClassName(facts.nice, facts.realtime);
  p.CommandLine = platform::ReadCommandLine();
  if (!facts.firstEnvironmentEntry.empty()) p.EnvironmentStrings = facts.firstEnvironmentEntry;
  unsigned major = 0, minor = 0;
  // If the version text does not parse, the zeros stay. Version 2.5 is packed below as 0x20005.
  std::sscanf(platform::version::kProductVersion, "%u.%u", &major, &minor);
  p.ProcessVersion = major << 16 | minor;
  // A start time of 0 means unknown; converting it would report a start in 1970.
  if (facts.startUnixMs) p.ProcessTimes.CreateionTime = FromUnixMs(facts.startUnixMs);
  p.ProcessTimes.KernelTime = FromDurationUs(facts.kernelUs);
  p.ProcessTimes.UserTime = FromDurationUs(facts.userUs);
  p.IoCounters.ReadOperationCount = facts.readCalls;
  p.IoCounters.WriteOperationCount = facts.writeCalls;
  p.IoCounters.ReadTransferCount = facts.readBytes;
  p.IoCounters.WriteTransferCount = facts.writeBytes;
  CMemoryCounters& m = p.ProcessMemoryCounters;
  m.PageFaultCount = facts.minorFaults + facts.majorFaults;
  m.PeakWorkingSetSize = facts.peakResident;
  m.WorkingSetSize = facts.resident;
  m.PagefileUsage = facts.data;
  m.PeakPagefileUsage = facts.peakVirtual;
  return facts;
}

void CopyRegisters(const platform::MachineRegisters& r, CRegisters& c) {
  c.Rax = r.rax, c.Rbx = r.rbx, c.Rcx = r.rcx, c.Rdx = r.rdx, c.Rsi = r.rsi, c.Rdi = r.rdi;
  c.Rip = r.rip, c.Rsp = r.rsp, c.Rbp = r.rbp;
  c.R8 = r.r8, c.R9 = r.r9, c.R10 = r.r10, c.R11 = r.r11, c.R12 = r.r12, c.R13 = r.r13, c.R14 = r.r14, c.R15 = r.r15;
  c.SegCs = r.cs, c.SegDs = r.ds, c.SegEs = r.es, c.SegFs = r.fs, c.SegGs = r.gs, c.SegSs = r.ss;
  c.EFlags = r.eflags;
}

void CollectStack(void* context, CCrashReport& report) {
  for (platform::StackFrameFacts& f : platform::WalkStack(context, kMaxStackFrames)) {
    CStackFrame frame;
    frame.AddrPC = f.pc;
    frame.AddrReturn = f.returnAddress;
    frame.AddrFrame = f.frame;
    frame.AddrStack = f.stack;
    frame.Module = f.module.empty() ? "<no module>" : f.module;
    // Three forms: a placeholder without a symbol, "name + 12 bytes" inside a function, and the
    // bare name when the offset is 0.
    if (f.symbol.empty()) {
      frame.Symbol = "<no symbol>";
    } else if (f.symbolOffset) {
      frame.Symbol = f.symbol + " + " + std::to_string(f.symbolOffset) + " bytes";
    } else {
      frame.Symbol = f.symbol;
    }
    frame.LineNumber = f.line;
    frame.FileName = f.file;
    report.Callstack.Add(frame);
  }
}

// The crashing thread first, with its registers and stack; the others by id.
void CollectThreads(const platform::FatalSignal* signal, const platform::MachineRegisters* registers,
                    CCrashReport& report, MiniDumpContents& dump) {
  // Without a signal, the calling thread takes the place of the crashing one.
  const pid_t self = signal ? signal->thread : platform::CurrentThreadId();
  std::vector<pid_t> ids = platform::ListThreadIds();
  std::erase(ids, self);
  // The helper that writes the report is not part of the crashed program.
  if (signal && signal->reporter != signal->thread) std::erase(ids, signal->reporter);
  // Erased above and put back in front, so this thread is listed once and first, even if the
  // system's list lacked it.
  ids.insert(ids.begin(), self);
  for (pid_t id : ids) {
    CThreadInfo row;
    MiniDumpThread thread;
    row.ThreadId = thread.id = static_cast<uint32_t>(id);
    // The other threads get only their id: the signal's registers belong to this one alone.
    if (id == self && registers) {
      CopyRegisters(*registers, row.Context);
      thread.hasContext = true;
      thread.registers = *registers;
      uint64_t start = 0, end = 0;
      if (platform::FindMapping(registers->rsp, start, end)) {
        // The stack grows downwards, so its base is the high end of the mapping.
        row.StackBase = end;
        row.StackEnd = start;
        // From just below the stack pointer (the leaf's red zone) upward.
        const uint64_t from = registers->rsp - 128 >= start ? registers->rsp - 128 : start;
        // With 300000 bytes left up to the end of the mapping, the 262144 nearest the stack
        // pointer are kept; with 10000, all of them.
        const uint64_t to = end - from > kMaxDumpStackBytes ? from + kMaxDumpStackBytes : end;
        // stackStart is set only after a successful read, so it does not point at bytes that were
        // not captured.
        if (platform::ReadOwnMemory(from, to - from, thread.stack)) thread.stackStart = from;
      }
    }
    report.Threads.Add(row);
    dump.threads.push_back(std::move(thread));
  }
}

void CollectModules(CCrashReport& report, MiniDumpContents& dump) {
  for (const platform::MappedFile& file : platform::ReadMappedFiles()) {
    CModuleInfo row;
    row.FullPath = file.path;
    row.BaseOfImage = file.base;
    // The field has 32 bits, so a larger image is recorded as 0xFFFFFFFF and not as a wrapped,
    // small size.
    row.SizeOfImage = static_cast<uint32_t>(std::min<uint64_t>(file.end - file.base, 0xFFFFFFFFu));
    row.TimeDateStamp = FromUnixMs(file.modifiedUnixSeconds * 1000);
    report.Modules.Add(row);
    dump.modules.push_back({file.path, row.BaseOfImage, row.SizeOfImage, 0,
                            static_cast<uint32_t>(file.modifiedUnixSeconds)});
  }
}

}  // namespace

// Realtime scheduling outranks the nice value. The edges are -10 for "High", -1 for "Above
// Normal", 9 for "Below Normal" and 10 for "Idle".
std::string PriorityClassName(int nice, bool realtime) {
  if (realtime) return "Realtime";
  if (nice <= -10) return "High";
  if (nice < 0) return "Above Normal";
  if (nice == 0) return "Normal";
  if (nice < 10) return "Below Normal";
  return "Idle";
}

void CollectCrashReport(const platform::FatalSignal* signal, CCrashReport& report, MiniDumpContents& dump) {
  const platform::OsFacts os = platform::ReadOsFacts();
  CollectPlatform(report.Platform, os);
  dump.system.majorVersion = os.major;
  dump.system.minorVersion = os.minor;
  dump.system.buildNumber = os.patch;
  dump.system.csdVersion = os.sysname + " " + os.release + " " + os.version + " " + os.machine;
  CollectLocale(report.Locale);
  CollectProcessors(report, report.SystemInfo, dump.system);
  const platform::ProcessFacts process = CollectProcess(report.Process);
  CollectMemory(report.MemoryStatus, process.virtualSize);
  dump.timeDateStamp = static_cast<uint32_t>(platform::SecondsNow());

  // Zeroed so that the exception address below is 0 if the read fills nothing in.
  platform::MachineRegisters registers{};
  const bool haveRegisters = signal && platform::ReadMachineRegisters(signal->context, registers);
  if (signal) {
    CExceptionRecord& e = report.Exception.ExceptionRecord;
    e.ExceptionCode = ExceptionCodeForSignal(signal->number, signal->info ? signal->info->si_code : 0);
    e.ExceptionCodeName = ExceptionCodeName(e.ExceptionCode, signal->number);
    e.ExceptionAddress = registers.rip;
    if (haveRegisters) CopyRegisters(registers, report.Exception.ContextRecord);
    if (signal->context) CollectStack(signal->context, report);
  }
  // A null pointer tells CollectThreads that no thread has a usable context, so no stack bytes are
  // copied either.
  CollectThreads(signal, haveRegisters ? &registers : nullptr, report, dump);
  CollectModules(report, dump);
}

}  // namespace diagnostics
