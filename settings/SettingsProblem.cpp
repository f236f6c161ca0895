/*
 * Builds the log line from the file, the reason and the outcome, where the first outcome that
 * applies ends the line: machine-wide file ignored, file put aside, file left in place.
 */
#include "settings/SettingsProblem.h"

#include "settings/Settings.h"

std::string DescribeSettingsProblem(const SettingsProblem& problem) {
  std::string why;
  switch (problem.reason) {
    case SettingsProblem::Reason::kUnreadable:
      why = "cannot be read (" + problem.detail + ")";
      break;
    case SettingsProblem::Reason::kTooLarge:
      why = "is larger than 1 MiB";
      break;
    case SettingsProblem::Reason::kDamaged:
      why = "is damaged or truncated";
      break;
    case SettingsProblem::Reason::kTooDeep:
      why = "is nested deeper than " + std::to_string(CSettings::kMaxDepth) + " levels";
      break;
  }
  std::string line = "settings: " + problem.file.string() + " " + why;
  if (problem.machineWide) return line + "; the machine-wide settings are ignored";
  if (!problem.keptAs.empty()) return line + "; kept as " + problem.keptAs.string() + ", the defaults are in use";
  // For kUnreadable the detail already stands in the reason above; for the other reasons it tells
  // why putting the file aside failed.
  if (problem.reason != SettingsProblem::Reason::kUnreadable && !problem.detail.empty()) {
    line += "; it cannot be put aside (" + problem.detail + ")";
  }
  return line + "; the defaults are in use and the file is not written over";
}
