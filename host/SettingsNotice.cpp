/*
 * Turns settings load problems into messages. For the window, SettingsProblemNotice builds a text
 * from the numbered strings, which goes to the event log and a balloon; the stream variant prints
 * DescribeSettingsProblem's text and needs neither window nor resources.
 */
#include "host/SettingsNotice.h"

#include "resources/ResourceInstance.h"
#include "ui/MainFrame.h"
#include "ui/Notices.h"
#include "ui/WindowPrompts.h"

namespace host {
namespace {

constexpr uint32_t kKeptAside = 290;
constexpr uint32_t kLeftInPlace = 291;

uint32_t ReasonText(SettingsProblem::Reason reason) {
  switch (reason) {
    case SettingsProblem::Reason::kDamaged:
      return 292;
    case SettingsProblem::Reason::kTooLarge:
      return 293;
    case SettingsProblem::Reason::kTooDeep:
      return 294;
    // Leaves the switch for the general text 295, which a value outside the enumeration would get
    // too.
    case SettingsProblem::Reason::kUnreadable:
      break;
  }
  return 295;
}

}  // namespace

QString SettingsProblemNotice(const SettingsProblem& problem) {
  const CResourceInstance& texts = GetResourceInstance();
  const QString why = texts.String(ReasonText(problem.reason));
  // A non-empty keptAs selects the text. The argument order differs: reason then path for 290,
  // path then reason for 291, and the strings must match it.
  if (!problem.keptAs.empty()) {
    return FormatResourceText(texts.String(kKeptAside), {why, QString::fromStdString(problem.keptAs.string())});
  }
  return FormatResourceText(texts.String(kLeftInPlace), {QString::fromStdString(problem.file.string()), why});
}

void TellSettingsProblems(const std::vector<SettingsProblem>& problems, CMainFrame& frame) {
  for (const SettingsProblem& problem : problems) {
    if (problem.machineWide) continue;
    const QString text = SettingsProblemNotice(problem);
    frame.AddLogEntry(text);
    ShowNoticeBalloon(frame.GetTray(), text, CNotifyIcon::kIconWarning);
  }
}

void TellSettingsProblems(const std::vector<SettingsProblem>& problems, std::FILE* out) {
  for (const SettingsProblem& problem : problems) std::fprintf(out, "%s\n", DescribeSettingsProblem(problem).c_str());
}

}  // namespace host
