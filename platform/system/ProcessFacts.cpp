/*
 * Collects facts about the system, host, processors, memory and the running process, from text
 * files and a few system calls. The key-and-value sources take one path: ReadText loads the file,
 * ParseFields splits it into a map, and Number or a lookup picks the values. Text that cannot be
 * read comes back empty, so the numbers taken from it turn out 0. The readers of memory maps
 * instead run each parsed line through a callback given to ForEachMapping.
 */
#include "platform/system/ProcessFacts.h"

#include <netdb.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>

namespace platform {
namespace {

std::string ReadText(const char* path) {
  // A file that cannot be opened gives the same empty string as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Trim(const std::string& s) {
  // Quotes are stripped like blanks, so an os-release value such as "Some Linux" loses its
  // quotation marks.
  const size_t begin = s.find_first_not_of(" \t\"'");
  if (begin == std::string::npos) return std::string();
  const size_t end = s.find_last_not_of(" \t\"'\r");
  return s.substr(begin, end - begin + 1);
}

// "Key: value" or "Key=value" lines into a map; the first of a key wins.
std::map<std::string, std::string> ParseFields(const std::string& text, char separator) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Only the first separator splits the line: "A=b=c" gives key A and value b=c. Lines without
    // one are skipped.
    const size_t at = line.find(separator);
    if (at == std::string::npos) continue;
    fields.emplace(Trim(line.substr(0, at)), Trim(line.substr(at + 1)));
  }
  return fields;
}

uint64_t Number(const std::map<std::string, std::string>& fields, const std::string& key) {
  const auto it = fields.find(key);
  // strtoull stops at the first character that is no digit, so "2048 kB" reads as 2048 and the
  // caller applies the unit. A missing key gives 0, the same as a real zero.
  return it == fields.end() ? 0 : std::strtoull(it->second.c_str(), nullptr, 10);
}

}  // namespace

std::string ParseOsPrettyName(const std::string& osRelease) {
  const auto fields = ParseFields(osRelease, '=');
  // In order of preference; an empty PRETTY_NAME falls through to NAME.
  for (const char* key : {"PRETTY_NAME", "NAME"}) {
    const auto it = fields.find(key);
    if (it != fields.end() && !it->second.empty()) return it->second;
  }
  return std::string();
}

OsFacts ReadOsFacts() {
  OsFacts facts;
  std::string release = ReadText("/etc/os-release");
  if (release.empty()) release = ReadText("/usr/lib/os-release");
  facts.prettyName = ParseOsPrettyName(release);
  utsname names{};
  if (uname(&names) == 0) {
    facts.sysname = names.sysname;
    facts.release = names.release;
    facts.version = names.version;
    facts.machine = names.machine;
    // "6.1.0-18-amd64" gives 6, 1 and 0. With "6.1-rc2" the match ends after the second number and
    // patch keeps its initial value.
    std::sscanf(names.release, "%u.%u.%u", &facts.major, &facts.minor, &facts.patch);
  }
  return facts;
}

HostNames ReadHostNames() {
  HostNames names;
  char host[256] = {};
  // The last byte is held back and stays zero, so the name is terminated even when it is cut
  // short.
  if (gethostname(host, sizeof host - 1) != 0) return names;
  names.hostName = host;
  // Stands when the lookup below fails or brings no canonical name.
  names.fullyQualified = host;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found && found->ai_canonname)
    names.fullyQualified = found->ai_canonname;
  if (found) freeaddrinfo(found);
  const size_t dot = names.fullyQualified.find('.');
  // "node1.lab.local" splits into host name "node1" and domain "lab.local"; without a dot the
  // domain stays empty.
  if (dot != std::string::npos) {
    names.domain = names.fullyQualified.substr(dot + 1);
    names.hostName = names.fullyQualified.substr(0, dot);
  }
  return names;
}

std::vector<CpuFacts> ParseCpuInfo(const std::string& text) {
  std::vector<CpuFacts> cpus;
  std::istringstream blocks(text);
  std::string line, block;
  // Turns the lines gathered so far into one entry and empties the block for the next. A block
  // without a "processor" key adds nothing, which also covers the empty block left by two blank
  // lines in a row.
  auto flush = [&] {
    const auto fields = ParseFields(block, ':');
    block.clear();
    if (!fields.count("processor")) return;
    CpuFacts cpu;
    cpu.index = static_cast<int>(Number(fields, "processor"));
    const auto mhz = fields.find("cpu MHz");
    // Adding 0.5 before the cast rounds to the nearest whole number: 2399.6 becomes 2400.
    if (mhz != fields.end()) cpu.mhz = static_cast<uint32_t>(std::strtod(mhz->second.c_str(), nullptr) + 0.5);
    cpu.family = static_cast<uint32_t>(Number(fields, "cpu family"));
    cpu.model = static_cast<uint32_t>(Number(fields, "model"));
    cpu.stepping = static_cast<uint32_t>(Number(fields, "stepping"));
    if (auto it = fields.find("vendor_id"); it != fields.end()) cpu.vendor = it->second;
    if (auto it = fields.find("model name"); it != fields.end()) cpu.modelName = it->second;
    cpus.push_back(cpu);
  };
  while (std::getline(blocks, line)) {
    if (Trim(line).empty()) {
      flush();
    } else {
      block += line + "\n";
    }
  }
  // The text may end without a blank line, so the last block is still pending here.
  flush();
  return cpus;
}

std::vector<CpuFacts> ReadCpuFacts() { return ParseCpuInfo(ReadText("/proc/cpuinfo")); }

MemoryFacts ReadMemoryFacts() {
  const auto fields = ParseFields(ReadText("/proc/meminfo"), ':');
  MemoryFacts facts;
  // The kernel's "kB" here is 1024 bytes: 16384 kB become 16777216 bytes.
  facts.total = Number(fields, "MemTotal") * 1024;
  facts.available = Number(fields, "MemAvailable") * 1024;
  facts.swapTotal = Number(fields, "SwapTotal") * 1024;
  facts.swapFree = Number(fields, "SwapFree") * 1024;
  return facts;
}

ProcessFacts ReadProcessFacts() {
  ProcessFacts facts;
  facts.processId = ::getpid();
  if (environ && environ[0]) facts.firstEnvironmentEntry = environ[0];
  const auto status = ParseFields(ReadText("/proc/self/status"), ':');
  facts.peakResident = Number(status, "VmHWM") * 1024;
  facts.resident = Number(status, "VmRSS") * 1024;
  facts.virtualSize = Number(status, "VmSize") * 1024;
  facts.peakVirtual = Number(status, "VmPeak") * 1024;
  facts.data = Number(status, "VmData") * 1024;
  const auto io = ParseFields(ReadText("/proc/self/io"), ':');
  facts.readCalls = Number(io, "syscr");
  facts.writeCalls = Number(io, "syscw");
  facts.readBytes = Number(io, "rchar");
  facts.writeBytes = Number(io, "wchar");

  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    // Seconds and microseconds join into one count: 2 s and 500000 us give 2500000.
    facts.userUs = static_cast<uint64_t>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec;
    facts.kernelUs = static_cast<uint64_t>(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec;
    facts.minorFaults = static_cast<uint64_t>(usage.ru_minflt);
    facts.majorFaults = static_cast<uint64_t>(usage.ru_majflt);
  }
  errno = 0;
  facts.nice = getpriority(PRIO_PROCESS, 0);
  const int policy = sched_getscheduler(0);
  facts.realtime = policy == SCHED_FIFO || policy == SCHED_RR;

  // Field 22 of stat is the start in clock ticks after boot; the command
  // name (field 2) may hold blanks, so count from its closing parenthesis.
  const std::string stat = ReadText("/proc/self/stat");
  const size_t close = stat.rfind(')');
  // Splitting at the first blank turns the "btime" line into a key and the boot time in seconds
  // since 1970.
  const auto boot = ParseFields(ReadText("/proc/stat"), ' ');
  const uint64_t bootSeconds = Number(boot, "btime");
  if (close != std::string::npos && bootSeconds) {
    // Skips the parenthesis and the blank after it, so the first word read is field 3, where the
    // loop starts counting.
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
      if (i == 22) {
        const long ticks = sysconf(_SC_CLK_TCK);
        const uint64_t start = std::strtoull(field.c_str(), nullptr, 10);
        // At 100 ticks a second, a start of 250 lies 2500 ms after boot.
        if (ticks > 0)
          facts.startUnixMs = static_cast<int64_t>(bootSeconds * 1000 + start * 1000 / static_cast<uint64_t>(ticks));
      }
    }
  }
  return facts;
}

std::string ReadCommandLine() {
  std::string args = ReadText("/proc/self/cmdline");
  while (!args.empty() && args.back() == '\0') args.pop_back();
  // The arguments are separated by null bytes. Those at the end are gone by now, so no blanks
  // trail; a blank inside an argument looks the same as a separator afterwards.
  for (char& c : args) {
    if (c == '\0') c = ' ';
  }
  return args;
}

// 0 means that no process traces this one, or that the status could not be read.
pid_t ReadTracerPid() {
  const auto status = ParseFields(ReadText("/proc/self/status"), ':');
  return static_cast<pid_t>(Number(status, "TracerPid"));
}

std::vector<pid_t> ListThreadIds() {
  std::vector<pid_t> ids;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return ids;
  while (const dirent* entry = readdir(tasks)) {
    // The digit test leaves out "." and "..".
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  closedir(tasks);
  return ids;
}

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

namespace {

struct MapsLine {
  uint64_t start = 0, end = 0, offset = 0;
  bool executable = false;
  std::string path;
};

template <class F>
void ForEachMapping(F&& f) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    MapsLine m;
    char perms[8] = {};
    int pathAt = 0;
    unsigned long long start = 0, end = 0, offset = 0;
    // The two %*s pass over device and inode. %n records where the path begins and does not add to
    // the count, so four conversions make a complete line. %7s leaves room in perms for the
    // terminator.
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &end, perms, &offset, &pathAt) < 4) continue;
    m.start = start;
    m.end = end;
    m.offset = offset;
    m.executable = perms[2] == 'x';
    // Without a path pathAt equals the line's length and path stays empty. Taking the rest of the
    // line keeps blanks within a file name.
    if (pathAt > 0 && static_cast<size_t>(pathAt) < line.size()) m.path = line.substr(static_cast<size_t>(pathAt));
    f(m);
  }
}

}  // namespace

std::vector<MappedFile> ReadMappedFiles() {
  std::vector<MappedFile> files;
  std::map<std::string, size_t> byPath;
  std::map<std::string, bool> hasCode;
  ForEachMapping([&](const MapsLine& m) {
    // Leaves out anonymous memory and bracketed names such as [stack].
    if (m.path.empty() || m.path[0] != '/') return;
    // files.size() is the index a new path is about to get; for a known path emplace keeps the
    // stored index and added is false.
    auto [it, added] = byPath.emplace(m.path, files.size());
    if (added) {
      MappedFile file;
      file.path = m.path;
      file.base = m.start;
      file.end = m.end;
      struct stat info{};
      if (::stat(m.path.c_str(), &info) == 0) file.modifiedUnixSeconds = info.st_mtime;
      files.push_back(file);
    }
    MappedFile& file = files[it->second];
    // A file's mappings merge into one span, gaps included: 0x1000-0x2000 and 0x3000-0x5000 give
    // 0x1000-0x5000.
    if (m.start < file.base) file.base = m.start;
    if (m.end > file.end) file.end = m.end;
    if (m.executable) hasCode[m.path] = true;
  });
  std::vector<MappedFile> modules;
  // Filtered only now, because a file's executable mapping may come after its first one.
  for (const MappedFile& file : files) {
    if (hasCode.count(file.path)) modules.push_back(file);
  }
  return modules;
}

bool FindMapping(uint64_t address, uint64_t& start, uint64_t& end) {
  bool found = false;
  ForEachMapping([&](const MapsLine& m) {
    // The end address is exclusive. Without a match start and end keep the caller's values.
    if (!found && address >= m.start && address < m.end) {
      start = m.start;
      end = m.end;
      found = true;
    }
  });
  return found;
}

}  // namespace platform

#include <sys/uio.h>

namespace platform {

bool ReadOwnMemory(uint64_t address, size_t size, std::vector<uint8_t>& bytes) {
  bytes.assign(size, 0);
  iovec local{bytes.data(), size};
  iovec remote{reinterpret_cast<void*>(address), size};
  // The kernel does the copying, so an unmapped address makes the call fail or fall short instead
  // of raising SIGSEGV. A partial copy counts as failure and leaves bytes empty.
  const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (n == static_cast<ssize_t>(size)) return true;
  bytes.clear();
  return false;
}

}  // namespace platform
