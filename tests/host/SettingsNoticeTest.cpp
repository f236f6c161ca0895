// What the user reads about a settings file that could not be read: where
// it was put aside, or that it stays and is not written over, with the
// reason in the interface's language.
#include <gtest/gtest.h>

#include "host/SettingsNotice.h"
#include "resources/LanguagePack.h"

namespace {

TEST(SettingsNotice, SaysWhyAndWhereTheFileWent) {
  SelectBuiltinResources();
  const std::filesystem::path file = "/home/u/.local/share/VexaPrint/VexaPrintDaemon.config";
  const std::filesystem::path kept = "/home/u/.local/share/VexaPrint/VexaPrintDaemon.config.20261221-093012.damaged";
  struct Case {
    SettingsProblem::Reason reason;
    bool putAside;
    const char* notice;
  } cases[] = {
      {SettingsProblem::Reason::kDamaged, true,
       "配置文件无法读取（文件已损坏或不完整），已另存为 "
       "/home/u/.local/share/VexaPrint/VexaPrintDaemon.config.20261221-093012.damaged；现使用默认设置"},
      {SettingsProblem::Reason::kTooLarge, true,
       "配置文件无法读取（文件超过 1 MiB），已另存为 "
       "/home/u/.local/share/VexaPrint/VexaPrintDaemon.config.20261221-093012.damaged；现使用默认设置"},
      {SettingsProblem::Reason::kTooDeep, false,
       "配置文件 /home/u/.local/share/VexaPrint/VexaPrintDaemon.config 无法读取（嵌套层次过深）；"
       "现使用默认设置，退出时不会覆盖该文件"},
      {SettingsProblem::Reason::kUnreadable, false,
       "配置文件 /home/u/.local/share/VexaPrint/VexaPrintDaemon.config 无法读取（无法打开）；"
       "现使用默认设置，退出时不会覆盖该文件"},
  };
  for (const Case& c : cases) {
    SettingsProblem problem;
    problem.file = file;
    problem.reason = c.reason;
    if (c.putAside) problem.keptAs = kept;
    EXPECT_EQ(host::SettingsProblemNotice(problem).toStdString(), c.notice);
  }
}

}  // namespace
