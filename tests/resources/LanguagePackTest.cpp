// The resource instance over the built-in tree and the language packs
// beside the executable: what each lookup returns, which pack is taken,
// and that a broken pack or a broken item in one costs only itself.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "resources/LanguagePack.h"
#include "resources/ResourcePack.h"
#include "resources/ResourceInstance.h"
#include "serialization/Strings.h"
#include "serialization/XmlDocument.h"
#include "platform/UserPaths.h"
#include "platform/FileAccess.h"
#include "platform/ScratchFolder.h"
#include "settings/SettingsFile.h"

namespace fs = std::filesystem;

namespace {

// A Windows language identifier; its four hex digits appear in the pack's file name.
constexpr uint32_t kEnglish = 0x0409;
// The tests' own pack is installed beside the test program as German.
constexpr uint32_t kTestPack = 0x0407;

// The selected resources are shared by the whole process, so each test starts and ends on the
// built-in tree; a pack left selected would change what the next test reads. GoogleTest makes a
// new fixture per test, so the log and scratch folder start fresh.
class LanguagePackTest : public ::testing::Test {
 protected:
  void SetUp() override { SelectBuiltinResources(); }
  void TearDown() override {
    SelectBuiltinResources();
  }
  // Collects the log lines of the selection in m_log, so a test can tell a silent fallback from a
  // reported one.
  LanguageSelection Select(const fs::path& exe, uint32_t lang) {
    return SelectLanguage(exe, lang, [this](const std::string& line) { m_log.push_back(line); });
  }
  // A program path in a scratch folder with the given bytes as its pack.
  fs::path FakeExeWithPack(uint32_t lang, const std::string& bytes) {
    // The program itself is never created: the path serves to derive the pack's name. If the
    // folder cannot be made, the result is an empty path.
    if (!m_scratch.Create(platform::TemporaryFolder(), "vexa-pack")) return {};
    const fs::path exe = fs::path(m_scratch.Path()) / "VexaPrintDaemon";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a test selects the pack.
    std::ofstream(resources::SatellitePath(exe, lang), std::ios::binary) << bytes;
    return exe;
  }
  // A file that cannot be opened gives an empty string, so a caller that needs the content has to
  // check for that.
  static std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Asks the instance selected at the moment of the call, so the same call shows whether the
  // pack's or the built-in dialog is served. A dialog that does not load gives an empty title.
  static QString LoginTitle() {
    std::unique_ptr<QWidget> dlg = GetResourceInstance().Dialog(101, nullptr);
    return dlg ? dlg->windowTitle() : QString();
  }
  std::vector<std::string> m_log;
  platform::ScratchFolder m_scratch;
};

TEST_F(LanguagePackTest, BuiltinTreeAnswersEveryKindOfLookup) {
  const CResourceInstance& res = GetResourceInstance();
  EXPECT_EQ(res.String(128), QString::fromUtf8("Qorvane自助文印系统客户端"));
  EXPECT_EQ(res.String(130), QString::fromUtf8("错误\n请输入用户标识"));
  EXPECT_EQ(res.String(61448), QString::fromUtf8("取消(&C)"));
  // An unknown string id gives an empty string, not an error.
  EXPECT_TRUE(res.String(1).isEmpty());

  std::unique_ptr<QWidget> login = res.Dialog(101, nullptr);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->windowTitle(), QString::fromUtf8("登录"));
  // The dialog's controls are found by object name, so a renamed one would be missing here.
  for (const char* name : {"id1016", "id1004", "id1005", "id1000", "id1001", "buttonBox"}) {
    EXPECT_TRUE(login->findChild<QWidget*>(QString::fromLatin1(name))) << name;
  }
  EXPECT_FALSE(res.Dialog(9999, nullptr));

  std::unique_ptr<QMenu> tray = res.Menu(203, nullptr);
  ASSERT_TRUE(tray);
  // Show, separator, log in, log out, separator, exit.
  ASSERT_EQ(tray->actions().size(), 6);
  // Each command's number travels in the action's data; the separators count as actions too, which
  // puts exit at index 5.
  EXPECT_EQ(tray->actions()[0]->data().toUInt(), 32790u);
  EXPECT_EQ(tray->actions()[5]->data().toUInt(), 57665u);
  EXPECT_EQ(tray->actions()[5]->text(), QString::fromUtf8("退出(&X)\tCtrl+Q"));
  std::unique_ptr<QMenu> main = res.Menu(128, nullptr);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->actions().size(), 3);  // file, view, help

  EXPECT_FALSE(res.Icon(128).isNull());
  EXPECT_EQ(res.ImageList(202, 16).size(), 8u);
  EXPECT_EQ(res.ImageList(233, 24).size(), 12u);
  const QCursor cursor = res.Cursor(61440);
  // A bitmap shape shows that the cursor was built from an image and did not fall back to a
  // standard one.
  EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
  EXPECT_EQ(cursor.hotSpot(), QPoint(16, 16));
}

TEST_F(LanguagePackTest, EveryShippedLayoutLoadsThroughTheXmlLibrary) {
  // The layouts the build took into the tree (none yet is no failure).
  const std::vector<uint32_t> ids = {VEXA_LAYOUT_IDS};
  for (uint32_t id : ids) {
    // Id 0 names no layout, so a list holding nothing else still passes.
    if (id == 0) continue;
    XMLDocument doc;
    ASSERT_TRUE(doc.LoadResource(id)) << id;
    EXPECT_EQ(doc.GetRootElement()->GetName(), u"GridView") << id;
  }
  XMLDocument absent;
  // The built-in tree has no layout 900; the test pack brings one, which a later test relies on.
  EXPECT_FALSE(absent.LoadResource(900));
}

TEST_F(LanguagePackTest, EnglishPackReplacesStringsDialogsAndMenus) {
  // The real program path is used, so this takes the pack installed beside the test program.
  ASSERT_EQ(Select(platform::ExecutablePath(), kEnglish), LanguageSelection::kPack);
  EXPECT_TRUE(m_log.empty());
  const CResourceInstance& res = GetResourceInstance();
  EXPECT_EQ(res.String(128), QStringLiteral("Qorvane Self-Service Printing Client"));
  EXPECT_EQ(LoginTitle(), QStringLiteral("Log in"));
  std::unique_ptr<QMenu> tray = res.Menu(203, nullptr);
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->actions().back()->text(), QStringLiteral("E&xit\tCtrl+Q"));
  // Qt's own buttons follow the language.
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // The mnemonic mark is removed because its presence and place do not matter here.
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove('&'), QStringLiteral("Cancel"));

  SelectBuiltinResources();
  EXPECT_EQ(GetResourceInstance().String(128), QString::fromUtf8("Qorvane自助文印系统客户端"));
}

// Column captions and page texts of a layout that still hold Chinese.
std::vector<std::u16string> ChineseTexts(const XMLNode& node) {
  // Goes depth first through the tree, a node's own text before that of its children, and returns
  // the texts in that order.
  std::vector<std::u16string> found;
  auto chinese = [](const std::u16string& s) {
    for (char16_t c : s) {
      // The main block of CJK ideographs: 文, U+6587, counts, while Chinese punctuation alone does
      // not. One such character is enough.
      if (c >= 0x4E00 && c <= 0x9FFF) return true;
    }
    return false;
  };
  // Other elements may hold Chinese without being reported, but their children are still searched.
  if ((node.GetName() == u"HeaderText" || node.GetName() == u"Text") && chinese(node.GetText())) {
    found.push_back(node.GetText());
  }
  for (const auto& child : node.GetChildren()) {
    for (auto& text : ChineseTexts(*child)) found.push_back(std::move(text));
  }
  return found;
}

TEST_F(LanguagePackTest, EnglishPackLayoutsHaveNoChineseCaptions) {
  ASSERT_EQ(Select(platform::ExecutablePath(), kEnglish), LanguageSelection::kPack);
  const std::vector<uint32_t> ids = {VEXA_LAYOUT_IDS};
  for (uint32_t id : ids) {
    if (id == 0) continue;
    XMLDocument doc;
    ASSERT_TRUE(doc.LoadResource(id)) << id;
    // ADD_FAILURE does not stop the test, so one run lists each caption left over, with its
    // layout.
    for (const std::u16string& text : ChineseTexts(doc)) ADD_FAILURE() << id << ": " << Utf16ToUtf8(text);
  }
}

TEST_F(LanguagePackTest, ChineseSelectionLoadsQtChineseButtons) {
  // No pack for Chinese: the built-in tree is Chinese.
  EXPECT_EQ(Select(platform::ExecutablePath(), 0x0804), LanguageSelection::kBuiltin);
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text().remove('&'), QString::fromUtf8("确定"));
  EXPECT_TRUE(m_log.empty());
}

TEST_F(LanguagePackTest, PackItemsReplaceTheirOwnAndBrokenOnesFallBack) {
  // This pack is accepted as a whole although some of its items are damaged; the lookups below
  // fall back one by one.
  ASSERT_EQ(Select(platform::ExecutablePath(), kTestPack), LanguageSelection::kPack);
  const CResourceInstance& res = GetResourceInstance();
  EXPECT_EQ(res.String(128), QStringLiteral("Testpaket"));
  EXPECT_EQ(res.String(130), QStringLiteral("Fehler\nKennung fehlt"));
  // Not in the pack: the built-in string.
  EXPECT_EQ(res.String(61448), QString::fromUtf8("取消(&C)"));
  // The pack's dialog and menus are damaged: the built-in ones serve.
  EXPECT_EQ(LoginTitle(), QString::fromUtf8("登录"));
  ASSERT_TRUE(res.Menu(203, nullptr));
  // Each call returns a menu of its own, and this temporary one lives until the end of the
  // statement, long enough to read the number.
  EXPECT_EQ(res.Menu(203, nullptr)->actions().back()->data().toUInt(), 57665u);

  XMLDocument layout;
  ASSERT_TRUE(layout.LoadResource(900));
  // The backslashes separate the levels of the path, from the root element down to the column.
  const XMLNode* column = layout.SelectNode(u"GridView\\Header\\Column");
  ASSERT_TRUE(column);
  EXPECT_EQ(column->FindAttribute(u"Text")->value, u"from the pack");
  XMLDocument broken;
  EXPECT_FALSE(broken.LoadResource(901));  // and no built-in one to take over

  // Back on the built-in tree, layout 900 must be out of reach, which shows that it came from the
  // pack.
  SelectBuiltinResources();
  XMLDocument gone;
  EXPECT_FALSE(gone.LoadResource(900));
}

TEST_F(LanguagePackTest, PackLayoutsAreTranslatedUnlessThePackBringsItsOwn) {
  // The tests' third pack, beside the program as French.
  ASSERT_EQ(Select(platform::ExecutablePath(), 0x040c), LanguageSelection::kPack);
  EXPECT_EQ(GetResourceInstance().String(128), QStringLiteral("Test"));
  // Layout 910 gets its first caption translated, while the second has no translation and keeps
  // its Chinese text. Layout 911 comes from the pack itself, so its caption is taken as written
  // there.
  const struct {
    uint32_t id;
    std::vector<std::u16string> captions;
  } cases[] = {{910, {u"Document", u"没有译文"}}, {911, {u"Document (by hand)"}}};
  for (const auto& c : cases) {
    XMLDocument layout;
    ASSERT_TRUE(layout.LoadResource(c.id)) << c.id;
    std::vector<std::u16string> captions;
    const XMLNode* list = layout.SelectNode(u"GridView\\Header\\Childrens");
    ASSERT_TRUE(list) << c.id;
    for (const auto& column : list->GetChildren()) {
      // A column without HeaderText adds nothing, so the list comes out shorter and the comparison
      // below fails.
      if (const XMLNode* text = column->FindChild(u"HeaderText")) captions.push_back(text->GetText());
    }
    EXPECT_EQ(captions, c.captions) << c.id;
  }
}

TEST_F(LanguagePackTest, SatelliteIsNamedAfterTheProgramAndLanguage) {
  // An empty file will do, since this test looks at names and presence and never loads the pack.
  const fs::path exe = FakeExeWithPack(kEnglish, "");
  EXPECT_EQ(resources::SatellitePath(exe, 0x0804), fs::path(exe.string() + ".0804.MUI"));
  // The name uses the low 16 bits of the language: 0x10409 becomes 0409.
  EXPECT_EQ(resources::SatellitePath(exe, 0x10409), fs::path(exe.string() + ".0409.MUI"));
  EXPECT_EQ(resources::FindSatellite(exe, kEnglish), fs::path(exe.string() + ".0409.MUI"));
  EXPECT_TRUE(resources::FindSatellite(exe, 0x0804).empty());
  // Without a program path there is no place to look, and the answer is an empty path, as for a
  // missing pack.
  EXPECT_TRUE(resources::FindSatellite(fs::path(), kEnglish).empty());
}

TEST_F(LanguagePackTest, MissingPackFallsBackSilently) {
  // kBuiltin with an empty log is what separates a missing pack from a damaged one, which gives
  // kRefused and one line.
  EXPECT_EQ(Select(platform::ExecutablePath(), 0x0411), LanguageSelection::kBuiltin);
  EXPECT_TRUE(m_log.empty());
  EXPECT_EQ(GetResourceInstance().String(128), QString::fromUtf8("Qorvane自助文印系统客户端"));
}

TEST_F(LanguagePackTest, DamagedPacksFallBackWithOneLogLine) {
  const std::string pack = ReadAll(VEXA_PACK_0409);
  // Without this, an unreadable pack file would make the truncated case the same as the empty one.
  ASSERT_FALSE(pack.empty());
  std::string noStrings = "<not a pack>";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The first case is half of a real pack, and the last is one byte over the limit, the smallest
  // size that must be refused for its length.
  const Case cases[] = {
      {"truncated", pack.substr(0, pack.size() / 2)},
      {"empty", ""},
      {"not a resource file", noStrings},
      {"too large", std::string(resources::kMaxPackBytes + 1, 'q')},
  };
  for (const Case& c : cases) {
    // Clears the lines of the round before, so that the count of one below belongs to this case.
    m_log.clear();
    const fs::path exe = FakeExeWithPack(kEnglish, c.bytes);
    EXPECT_EQ(Select(exe, kEnglish), LanguageSelection::kRefused) << c.what;
    EXPECT_EQ(m_log.size(), 1u) << c.what;
    EXPECT_EQ(GetResourceInstance().String(128), QString::fromUtf8("Qorvane自助文印系统客户端")) << c.what;
    EXPECT_EQ(LoginTitle(), QString::fromUtf8("登录")) << c.what;
    // Each round makes its folder through the same m_scratch, so the old one is removed before the
    // next begins.
    EXPECT_TRUE(m_scratch.Remove()) << c.what;
  }
}

TEST_F(LanguagePackTest, APackWithoutStringTableIsRefused) {
  // A well-formed resource file that is not a language pack.
  const fs::path exe = FakeExeWithPack(kEnglish, ReadAll(VEXA_EMPTY_PACK));
  EXPECT_EQ(Select(exe, kEnglish), LanguageSelection::kRefused);
  // An assertion, because the next line reads the first entry.
  ASSERT_EQ(m_log.size(), 1u);
  EXPECT_NE(m_log[0].find("string table"), std::string::npos) << m_log[0];
}

}  // namespace

namespace {

TEST(ResourceTreeFiles, AFileLargerThanTheBoundCountsAsAbsent) {
  platform::ScratchFolder scratch;
  ASSERT_TRUE(scratch.Create(platform::TemporaryFolder(), "vexa-tree"));
  const fs::path dir = scratch.Path();
  const std::string head = "<StringTable><String ID=\"1\">one</String></StringTable>";
  // Tries the limit itself, which must still load, and one byte more, which must not.
  for (const qint64 size : {CResourceInstance::kMaxFileBytes, CResourceInstance::kMaxFileBytes + 1}) {
    std::string text = head;
    // Pads with spaces after the root element, where XML allows them, so the two files differ in
    // size alone and not in whether they parse.
    text.resize(static_cast<size_t>(size), ' ');
    std::ofstream(dir / "strings.xml", std::ios::binary) << text;
    CResourceInstance tree(QString::fromStdString(dir.string()), nullptr);
    const bool loaded = tree.Load();
    EXPECT_EQ(loaded, size == CResourceInstance::kMaxFileBytes) << size;
    // A tree that failed to load answers with an empty string, just as it does for an unknown id.
    EXPECT_EQ(tree.String(1), loaded ? QStringLiteral("one") : QString()) << size;
  }
  fs::remove_all(dir);
}

}  // namespace
