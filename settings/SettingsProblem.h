#pragma once
// SettingsProblem: why a configuration file was not read, and what became
// of it. Loading collects one per file it could not take; the start-up
// tells the user of the user's own file once (the window's log and notice,
// or standard error without a window); every problem also goes to the
// system log where it is found.
//
//   for (const SettingsProblem& p : GetSettings().GetLoadProblems())
//     std::fprintf(stderr, "%s\n", DescribeSettingsProblem(p).c_str());
//
// Thread safety: plain values.
#include <filesystem>
#include <string>

struct SettingsProblem {
  enum class Reason {
    kUnreadable,  // the file exists but cannot be read (detail says why)
    kTooLarge,    // longer than the size bound
    kDamaged,     // broken or truncated markup, or no configuration in it
    kTooDeep,     // nested deeper than the depth bound
  };
  std::filesystem::path file;
  Reason reason = Reason::kDamaged;
  // The administrator's file for every user of the machine (ignored), as
  // opposed to the user's own.
  bool machineWide = false;
  // Where the user's damaged file was put aside; empty when it stayed in
  // place (then it is not written over at quit either).
  std::filesystem::path keptAs;
  // The system's words: why it cannot be read, or why it could not be put
  // aside.
  std::string detail;
};

// One line in English for the logs: the file, the reason, what was done.
std::string DescribeSettingsProblem(const SettingsProblem& problem);
