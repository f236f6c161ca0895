#pragma once
// The crash reporter: when the program dies of a fatal signal it leaves a
// minidump "<exe>.dmp" and an XML report "<exe>.dmp.xml" beside the
// executable, or, when that folder cannot be written, "<name>.dmp" and
// "<name>.dmp.xml" in the product's folder of the per-user data folder.
//
//   int main(int argc, char** argv) { diagnostics::InstallCrashHandler(); ... }
//
// The handler that was installed before is called afterwards, so the
// process still ends as it would have (core dump, a sanitizer's report).
// Nothing is installed while a tracer (a debugger) is attached: it would
// see our handler's signals instead of the fault.
//
// Thread safety: call InstallCrashHandler once at start-up, before other
// threads exist. The report is written at most once per process, by the
// first thread that faults.
#include <filesystem>

#include "diagnostics/CrashReport.h"
#include "diagnostics/MiniDump.h"

namespace diagnostics {

// True when the handler was installed.
bool InstallCrashHandler();

struct CrashFiles {
  std::filesystem::path dump;    // empty when no dump could be written
  std::filesystem::path report;  // empty when no report could be written
};

// Writes both files for exe, falling back to appData/<product>; the report's
// root element is the product name.
CrashFiles SaveCrashFiles(const CCrashReport& report, const MiniDumpContents& dump,
                          const std::filesystem::path& exe, const std::filesystem::path& appData);

}  // namespace diagnostics
