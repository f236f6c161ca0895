#pragma once
// Telling the user, once after start, that their settings file could not
// be read: the window's event log and a notice, or standard error without
// a window. The system log has had it from the loading already. Problems
// of the machine-wide file are the administrator's: the system log only,
// and standard error without a window.
//
//   if (frame->Create()) TellSettingsProblems(GetSettings().GetLoadProblems(), *frame);
//
// Thread safety: interface thread (the window), start-up (standard error).
#include <QString>

#include <cstdio>
#include <vector>

#include "settings/SettingsProblem.h"

class CMainFrame;

namespace host {

// The notice in the interface's language (strings 290 to 295).
QString SettingsProblemNotice(const SettingsProblem& problem);
void TellSettingsProblems(const std::vector<SettingsProblem>& problems, CMainFrame& frame);
void TellSettingsProblems(const std::vector<SettingsProblem>& problems, std::FILE* out);

}  // namespace host
