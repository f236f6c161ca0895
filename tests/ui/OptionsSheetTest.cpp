// The options sheet writes its pages into the settings, refuses fields
// that are not numbers (or no port) on their page, and keeps a language
// outside its list as -1; the about box fills its format.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <filesystem>
#include <fstream>

#include "platform/FileAccess.h"
#include "platform/ScratchFolder.h"
#include "platform/UserPaths.h"
#include "platform/Version.h"
#include "resources/LanguagePack.h"
#include "resources/ResourceInstance.h"
#include "settings/Settings.h"
#include "ui/AboutDlg.h"
#include "ui/OptionsSheet.h"

namespace {

// Each test builds a COptionsSheet on a CSettings, sets the page widgets directly, calls OnOK or
// Apply and then reads that same CSettings again, since the sheet writes into the object it was
// given. The fixture's values are the baseline: a refused or locked field is recognised by the old
// value still standing. Captions are compared with the built-in Chinese texts, so those resources
// are selected before a sheet is created. The about box test runs without the fixture and selects
// them itself.
class OptionsSheetTest : public ::testing::Test {
 protected:
  // Google Test builds a new fixture for each test, so edits to settings do not carry over; the
  // selected resources are global and have to be chosen again.
  void SetUp() override {
    SelectBuiltinResources();
    settings.Network.Ip = u"print.example";
    settings.Network.Port = 10035;
    settings.Network.Timeout = 5000;
    settings.Network.PublisherCert = u"/etc/vexa/publisher.pem";
    settings.UI.ShowTip = 1;
    // 2052 is the first row of the language list, which lets the first test expect row 0 to be
    // current.
    settings.UI.LangID = 2052;
    settings.LogView.MaxLogHistory = 500;
  }
  CSettings settings;
};

TEST_F(OptionsSheetTest, PagesShowTheSettingsAndApplyWritesThemBack) {
  COptionsSheet sheet(settings);
  ASSERT_TRUE(sheet.Create());
  EXPECT_EQ(sheet.Dialog()->windowTitle(), QString::fromUtf8("系统选项"));
  ASSERT_EQ(sheet.Tabs()->count(), 3);
  EXPECT_EQ(sheet.Tabs()->tabText(0), QString::fromUtf8("网络"));
  EXPECT_EQ(sheet.Tabs()->tabText(2), QString::fromUtf8("事件记录"));
  EXPECT_EQ(sheet.Network().Address()->text(), QStringLiteral("print.example"));
  EXPECT_EQ(sheet.Network().Port()->text(), QStringLiteral("10035"));
  EXPECT_TRUE(sheet.Interface().ShowTip()->isChecked());
  QListWidget* languages = sheet.Interface().Languages();
  ASSERT_EQ(languages->count(), 2);
  EXPECT_EQ(languages->item(0)->text(), QStringLiteral("Chinese (China)"));
  EXPECT_EQ(languages->item(1)->text(), QStringLiteral("English (United States)"));
  EXPECT_EQ(languages->currentRow(), 0);
  EXPECT_EQ(sheet.Logging().MaxHistory()->value(), 500);
  // Create fills the fields from the settings, and that filling must not count as an edit: Apply
  // starts disabled.
  QPushButton* apply = sheet.Buttons()->button(QDialogButtonBox::Apply);
  EXPECT_FALSE(apply->isEnabled());

  sheet.Network().Address()->setText(QStringLiteral("10.0.0.7"));
  sheet.Network().Port()->setText(QStringLiteral("10036"));
  sheet.Network().Timeout()->setText(QStringLiteral("8000"));
  // In Qt, setText emits textChanged but not textEdited, which is for typing. The signal is
  // emitted by hand to stand for a user's keystroke and wake the Apply button.
  emit sheet.Network().Port()->textEdited(QStringLiteral("10036"));
  EXPECT_TRUE(apply->isEnabled());
  sheet.Interface().ShowTip()->setChecked(false);
  languages->setCurrentRow(1);
  sheet.Logging().MaxHistory()->setValue(42);
  // OnOK both applies the pages and closes the dialog as accepted, so the settings can be read
  // right after it.
  sheet.OnOK();
  EXPECT_EQ(sheet.Dialog()->result(), QDialog::Accepted);
  EXPECT_EQ(settings.Network.Ip, u"10.0.0.7");
  EXPECT_EQ(settings.Network.Port, 10036u);
  EXPECT_EQ(settings.Network.Timeout, 8000);
  EXPECT_EQ(settings.Network.PublisherCert, u"/etc/vexa/publisher.pem");  // not the page's to touch
  EXPECT_EQ(settings.UI.ShowTip, 0);
  EXPECT_EQ(settings.UI.LangID, 1033u);
  EXPECT_EQ(settings.LogView.MaxLogHistory, 42);
}

TEST_F(OptionsSheetTest, AFieldThatIsNoNumberKeepsTheSheetOnItsPage) {
  // A port passes from 1 to 65535, with 0 and 65536 as the nearest refusals. The timeout is
  // signed, so -1 passes, while 99999999999 is beyond a 32-bit int and is refused like "5s". tipAt
  // is the object name of the field the tip must point to, null where the case applies and no tip
  // is looked at.
  struct Case {
    const char* port;
    const char* timeout;
    bool applies;
    const char* tipAt;
  } cases[] = {
      {"abc", "5000", false, "id1002"},  {"", "5000", false, "id1002"},
      {"0", "5000", false, "id1002"},    {"65536", "5000", false, "id1002"},
      {"65535", "5000", true, nullptr},  {"1", "-1", true, nullptr},
      {"10035", "5s", false, "id1003"},  {"10035", "99999999999", false, "id1003"},
  };
  for (const Case& c : cases) {
    // Each case works on its own copy, so a port applied by one row cannot become the starting
    // value of the next.
    CSettings local = settings;
    COptionsSheet sheet(local);
    ASSERT_TRUE(sheet.Create());
    // The dialog has to be shown first, because staying visible after OnOK is how a refusal is
    // told from an accepted close.
    sheet.Dialog()->show();
    sheet.Tabs()->setCurrentIndex(2);  // OK pressed while another page shows
    sheet.Network().Port()->setText(QString::fromLatin1(c.port));
    sheet.Network().Timeout()->setText(QString::fromLatin1(c.timeout));
    // 7 differs from the baseline 500, so a logging page written in spite of the bad network field
    // would show up below.
    sheet.Logging().MaxHistory()->setValue(7);
    sheet.OnOK();
    EXPECT_EQ(sheet.Dialog()->isVisible(), !c.applies) << c.port << " " << c.timeout;
    if (c.applies) {
      EXPECT_EQ(local.Network.Port, QString::fromLatin1(c.port).toUInt()) << c.port;
      continue;
    }
    // The sheet must turn from page 2 back to page 0, or the tip would sit on a page the user
    // cannot see.
    EXPECT_EQ(sheet.Tabs()->currentIndex(), 0) << c.port;
    ASSERT_TRUE(sheet.Network().Tip()->Control()) << c.port;
    EXPECT_EQ(sheet.Network().Tip()->Control()->objectName(), QString::fromLatin1(c.tipAt)) << c.port;
    EXPECT_EQ(local.Network.Port, 10035u) << c.port;
    EXPECT_EQ(local.Network.Timeout, 5000) << c.port;
    EXPECT_EQ(local.LogView.MaxLogHistory, 500) << c.port;  // nothing applied past the page that failed
  }
}

TEST_F(OptionsSheetTest, WithNoLanguageChosenTheLocaleKeepsDeciding) {
  // 0 means no choice was made. It selects no row, as an unlisted language does, but Apply must
  // leave it 0 and not turn it into kNoLanguage.
  settings.UI.LangID = 0;
  COptionsSheet sheet(settings);
  ASSERT_TRUE(sheet.Create());
  EXPECT_TRUE(sheet.Interface().Languages()->selectedItems().isEmpty());
  ASSERT_TRUE(sheet.Apply());
  EXPECT_EQ(settings.UI.LangID, 0u);
}

TEST_F(OptionsSheetTest, ALanguageOutsideTheListIsStoredAsMinusOneAndStartsBuiltIn) {
  // 0x0407 is 1031, neither 2052 nor 1033, so no row of the list matches it.
  settings.UI.LangID = 0x0407;
  COptionsSheet sheet(settings);
  ASSERT_TRUE(sheet.Create());
  EXPECT_TRUE(sheet.Interface().Languages()->selectedItems().isEmpty());
  ASSERT_TRUE(sheet.Apply());
  EXPECT_EQ(settings.UI.LangID, CUIPage::kNoLanguage);
  // LangID compares as unsigned; the cast reads its bits as signed and ties kNoLanguage to -1
  // itself, not just to whatever the constant holds.
  EXPECT_EQ(static_cast<int32_t>(settings.UI.LangID), -1);

  // The next start looks for that pack, finds none and keeps the built-in texts.
  SelectLanguage(platform::ExecutablePath(), settings.UI.LangID);
  EXPECT_EQ(GetResourceInstance().String(129), QString::fromUtf8("系统选项"));
  // The language choice outlives this test, so the built-in texts are put back for whatever runs
  // next.
  SelectBuiltinResources();
}

// A value the machine's administrator locked shows read-only and stays the
// machine's, whatever is typed; the others apply as ever.
TEST_F(OptionsSheetTest, LockedNetworkValuesAreShownReadOnlyAndKept) {
  platform::ScratchFolder folder;
  ASSERT_TRUE(folder.Create(platform::TemporaryFolder(), "vexa-options-lock"));
  const std::filesystem::path machine = std::filesystem::path(folder.Path()) / "machine.config";
  // The stream is a temporary, closed and flushed at the end of this statement, so the file is
  // complete before Load reads it.
  std::ofstream(machine) << "<configuration><Network><Ip>print.lab.example</Ip><Timeout>9000</Timeout></Network>"
                            "<Lock><Network>Ip</Network><Network>Timeout</Network></Lock></configuration>";
  CSettings locked;
  // The machine file is named before Load so that its values and locks take part in the loading.
  // No user.config is written here, and the machine's values must show without one.
  locked.SetMachineFile(machine);
  locked.Load(std::filesystem::path(folder.Path()) / "user.config");
  COptionsSheet sheet(locked);
  ASSERT_TRUE(sheet.Create());
  EXPECT_TRUE(sheet.Network().Address()->isReadOnly());
  EXPECT_TRUE(sheet.Network().Timeout()->isReadOnly());
  EXPECT_FALSE(sheet.Network().Port()->isReadOnly());
  EXPECT_EQ(sheet.Network().Address()->text(), QStringLiteral("print.lab.example"));
  // setText reaches a read-only field too: apply must still not take it.
  sheet.Network().Address()->setText(QStringLiteral("rogue.example"));
  // "1" is a valid timeout and would pass the number check; only the lock keeps 9000 in place.
  sheet.Network().Timeout()->setText(QStringLiteral("1"));
  // The unlocked port is changed in the same Apply, which shows that locked neighbours are skipped
  // without holding up the rest.
  sheet.Network().Port()->setText(QStringLiteral("20035"));
  ASSERT_TRUE(sheet.Apply());
  EXPECT_EQ(locked.Network.Ip, u"print.lab.example");
  EXPECT_EQ(locked.Network.Timeout, 9000);
  EXPECT_EQ(locked.Network.Port, 20035u);

  // Without a lock every field is the user's.
  COptionsSheet open(settings);
  ASSERT_TRUE(open.Create());
  for (QLineEdit* field : {open.Network().Address(), open.Network().Port(), open.Network().Timeout()}) {
    EXPECT_FALSE(field->isReadOnly()) << field->objectName().toStdString();
  }
}

TEST(AboutDlg, FillsTheVersionTextsIntoItsFormat) {
  SelectBuiltinResources();
  CAboutDlg about;
  ASSERT_TRUE(about.Create());
  // The product named once, as the interface names it.
  const QString expected = QStringLiteral("%1\n\n版本 %2\n\n%3")
                               .arg(GetResourceInstance().String(128),
                                    QString::fromUtf8(platform::version::kProductVersion),
                                    QString::fromUtf8(platform::version::kLegalCopyright));
  EXPECT_EQ(about.Text(), expected);
  // "%%" shrinks to one percent sign, a lone "%" at the end stays, and each "%s" takes the next
  // argument in order.
  struct Case {
    const char* format;
    QStringList args;
    const char* out;
  } cases[] = {
      {"%s-%s", {"a", "b"}, "a-b"},
      {"100%% %s", {"x"}, "100% x"},
      {"%s %s %s", {"only"}, "only  "},  // missing arguments stay empty
      {"%d %n %s", {"%s"}, "%d %n %s"},  // no printf: other directives are text, arguments are not formats
      {"trailing %", {}, "trailing %"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CAboutDlg::FillFormat(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.out)) << c.format;
  }
}

}  // namespace
