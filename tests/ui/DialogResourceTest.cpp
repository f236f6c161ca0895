// Every dialog of the resource tree loads, in the built-in language and
// from the English pack, with the controls its code looks up.
#include <gtest/gtest.h>

#include <QDialog>

#include "resources/LanguagePack.h"
#include "platform/UserPaths.h"
#include "settings/SettingsFile.h"
#include "ui/BannerCtrl.h"
#include "ui/DialogLoader.h"

namespace {

// Each resource id is loaded once per language and without a parent, so the unique_ptr is its sole
// owner. 0x0804 is simplified Chinese and 0x0409 US English, and line by line the same table
// serves both, with only the expected title switched.
TEST(DialogResources, EveryDialogLoadsWithItsControlsInBothLanguages) {
  struct Case {
    uint32_t id;
    bool dialog;  // false: a page of the options sheet
    std::vector<const char*> controls;
    const char* zhTitle;
    const char* enTitle;
  } cases[] = {
      {100, true, {"id128", "id105", "buttonBox"}, "关于", "About"},
      {101, true, {"id1003", "id1016", "id1004", "id1005", "id1000", "id1001", "buttonBox"}, "登录", "Log in"},
      {201, false, {"id1001", "id1002", "id1003"}, "网络", "Network"},
      {202, false, {"id1010", "id1022"}, "界面", "Interface"},
      {203, false, {"id1004"}, "事件记录", "Event log"},
      {205, true, {"id1003", "id1017", "id1018", "id1019", "buttonBox"}, "更改密码", "Change password"},
      {206, true, {"id1003", "id1021", "buttonBox"}, "修改电子邮件", "Change e-mail"},
  };
  for (uint32_t lang : {0x0804u, 0x0409u}) {
    SelectLanguage(platform::ExecutablePath(), lang);
    for (const Case& c : cases) {
      std::unique_ptr<QWidget> widget = LoadResourceWidget(c.id, nullptr);
      ASSERT_TRUE(widget) << c.id;
      // Comparing the cast with the flag tests both directions: a row marked false also fails if
      // its page comes back as a QDialog.
      EXPECT_EQ(qobject_cast<QDialog*>(widget.get()) != nullptr, c.dialog) << c.id;
      EXPECT_EQ(widget->windowTitle(), QString::fromUtf8(lang == 0x0409 ? c.enTitle : c.zhTitle)) << c.id;
      for (const char* name : c.controls) {
        EXPECT_TRUE(widget->findChild<QWidget*>(QString::fromLatin1(name))) << c.id << " " << name;
      }
      // Page 201 has an id1003 too, which need not be a banner, hence the check on c.dialog. That
      // leaves 101, 205 and 206.
      if (widget->findChild<QWidget*>(QStringLiteral("id1003")) && c.dialog) {
        EXPECT_TRUE(widget->findChild<CBannerCtrl*>(QStringLiteral("id1003"))) << c.id;
      }
    }
  }
  // The last pass leaves English selected for the whole process, so the built-in resources are put
  // back.
  SelectBuiltinResources();
}

TEST(DialogResources, DialogsStayWindowsOverTheirParentAndPagesBecomeChildren) {
  SelectBuiltinResources();
  // Declared first and so destroyed last: the dialog and the page are deleted by their own
  // pointers before their parent goes.
  QWidget owner;
  std::unique_ptr<QDialog> dialog = LoadDialog(205, &owner);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isWindow());
  EXPECT_EQ(dialog->parentWidget(), &owner);
  std::unique_ptr<QWidget> page = LoadResourceWidget(201, &owner);
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->isWindow());
  EXPECT_EQ(page->parentWidget(), &owner);
  EXPECT_FALSE(LoadDialog(201, &owner));  // a page is no dialog
}

}  // namespace
