// The configuration file: its shape, what survives a round trip, what a
// damaged or edited file still gives, and the server-text lookup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "records/CipherKeys.h"
#include "platform/FileAccess.h"
#include "platform/ScratchFolder.h"
#include "platform/Strings.h"
#include "serialization/XmlDocument.h"
#include "settings/Settings.h"
#include "tests/support/SystemLogCapture.h"

namespace fs = std::filesystem;

namespace {

// Holds the paths for one test; gtest builds a new fixture object for each test, so none sees
// another's file. m_file is only a name until a test saves or writes it, which lets a test choose
// between a saved file, a hand-written one and none.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with an empty
    // m_dir, where m_file would end up relative to the working directory.
    ASSERT_TRUE(m_folder.Create(platform::TemporaryFolder(), "settingstest"));
    m_dir = m_folder.Path();
    m_file = m_dir / "VexaPrintDaemon.config";
  }
  // istreambuf_iterator takes the raw bytes without skipping white space, so the tabs and line
  // feeds that the shape test compares are kept. A file that cannot be opened gives an empty
  // string, not an error.
  std::string ReadText() const {
    std::ifstream in(m_file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Replaces what the file held. The temporary stream is closed at the end of the statement, so
  // the bytes are written before the Load that follows.
  void WriteText(const std::string& text) const { std::ofstream(m_file, std::ios::binary) << text; }

  platform::ScratchFolder m_folder;
  fs::path m_dir;
  fs::path m_file;
};

// Builds columns from {width, visible} pairs and leaves every other member at its default. The
// same call makes the value that is saved and the one expected back, so the two cannot drift
// apart.
std::vector<CColumnState> Columns(std::initializer_list<std::pair<int32_t, int8_t>> list) {
  std::vector<CColumnState> columns;
  for (const auto& [width, visible] : list) {
    columns.emplace_back();
    columns.back().Width = width;
    columns.back().Visible = visible;
  }
  return columns;
}

// Settings that differ from the defaults in every section.
CSettings ChangedSettings() {
  // Works as a pair with ExpectChanged: a value set here is noticed only if it is checked there.
  // It must also differ from its default, such as port 20035 against 10035, or a member lost on
  // the way would still pass.
  CSettings s;
  s.MainFrame.Placement.showCmd = 1;
  s.MainFrame.Placement.rcNormalPosition.left = 40;
  s.MainFrame.Placement.rcNormalPosition.right = 1240;
  s.MainFrame.ReBar.Locked = 1;
  // Two bands with only the second changed: the round trip must keep the number of elements and
  // their positions, not just the band that holds something. LogView.Columns below does the same
  // with its third element.
  s.MainFrame.ReBar.BandInfo.resize(2);
  s.MainFrame.ReBar.BandInfo[1].cx = 300;
  s.MainFrame.ToolBar.Commands = {57665, 32771};
  s.MainFrame.LogView.Style = 0x21;
  s.MainFrame.LogView.Columns.resize(3);
  s.MainFrame.LogView.Columns[2].Width = 120;
  // The {0, 0} column has zero for both values, so a writer that dropped such elements would come
  // back with one column instead of two.
  s.MainFrame.ViewPersistent.Otherflow.Columns = Columns({{80, 1}, {0, 0}});
  s.MainFrame.ViewPersistent.Docunprint.Font.SetFaceName(u"宋体");
  s.MainFrame.ViewPersistent.Docunprint.Font.Height = -420;
  s.MainFrame.ViewPersistent.Docunprint.Font.CharSet = 134;
  // The length is passed because the first byte is zero, which would end a C string at once. The
  // byte 0xFF can occur nowhere in UTF-8, so the buffer cannot survive as plain text in the file.
  s.MainFrame.ViewPersistent.Docunprint.Printer.DevMode = CDataBuffer("\x00\x01\xFF", 3);
  s.MainFrame.ViewPersistent.Docunprint.Printer.Margin.left = 250;
  s.MainFrame.Reminder.DownloadJob = 0;
  s.MainFrame.SplitterPos = 180;
  s.MainFrame.HorSplitterPos = 400;
  s.UI.ShowTip = 0;
  s.UI.LangID = 0x0409;
  s.LogView.MaxLogHistory = 50;
  s.PrintJobform.SplitterPos = 320;
  s.Account.ID = u"20150409";
  // The characters after s3cret have a meaning in XML, so they must come back exactly even though
  // the file is markup.
  s.Account.Password = u"s3cret<&>\"";
  s.Account.SavePassword = 0;
  s.Account.AutoLogin = 1;
  s.Account.AccType = 2;
  s.Account.LockAccType = 1;
  s.Network.Ip = u"print.example.test";
  s.Network.Port = 20035;
  s.Network.Timeout = 8000;
  s.Network.PasswordCipher = 0x33;
  s.Network.Deadline = 30000;
  // 5 << 32 is 21474836480, whose low 32 bits are all zero, so a reader or writer that cut it to
  // 32 bits would give 0. The uint64_t operand is needed because shifting a 32-bit int by 32 is
  // undefined.
  s.Network.MaxUpdateBytes = uint64_t{5} << 32;
  s.Network.MaxJobPackageBytes = 1000;
  // A stored zero is a value of its own: it must read back as 0 and not turn into the default of
  // 67108864 that an absent element gives.
  s.Network.MinFreeDiskBytes = 0;
  CResString text;
  text.ID = 1;
  text.Name = u"IDS_CARDNO";
  text.Value = u"校园卡号";
  text.LangID = 0x0804;
  s.ResStrings.Add(text);
  return s;
}

// Returns void because the ASSERT macros need it. They guard each size before an element is
// indexed; when one fails, only this helper is left and the calling test carries on.
void ExpectChanged(const CSettings& s) {
  EXPECT_EQ(s.MainFrame.Placement.showCmd, 1u);
  EXPECT_EQ(s.MainFrame.Placement.rcNormalPosition.left, 40);
  EXPECT_EQ(s.MainFrame.Placement.rcNormalPosition.right, 1240);
  EXPECT_EQ(s.MainFrame.ReBar.Locked, 1);
  ASSERT_EQ(s.MainFrame.ReBar.BandInfo.size(), 2u);
  EXPECT_EQ(s.MainFrame.ReBar.BandInfo[1].cx, 300);
  EXPECT_EQ(s.MainFrame.ToolBar.Commands, (std::vector<int32_t>{57665, 32771}));
  EXPECT_EQ(s.MainFrame.LogView.Style, 0x21u);
  ASSERT_EQ(s.MainFrame.LogView.Columns.size(), 3u);
  EXPECT_EQ(s.MainFrame.LogView.Columns[2].Width, 120);
  EXPECT_EQ(s.MainFrame.ViewPersistent.Otherflow.Columns, Columns({{80, 1}, {0, 0}}));
  const CViewState& view = s.MainFrame.ViewPersistent.Docunprint;
  EXPECT_EQ(view.Font.GetFaceName(), u"宋体");
  EXPECT_EQ(view.Font.Height, -420);
  EXPECT_EQ(view.Font.CharSet, 134);
  EXPECT_EQ(view.Printer.DevMode, CDataBuffer("\x00\x01\xFF", 3));
  EXPECT_EQ(view.Printer.Margin.left, 250);
  // Only the left margin was changed, so the other sides must keep their default of 500 beside it.
  EXPECT_EQ(view.Printer.Margin.top, 500);
  EXPECT_EQ(s.MainFrame.Reminder.DownloadJob, 0);
  EXPECT_EQ(s.MainFrame.SplitterPos, 180);
  EXPECT_EQ(s.MainFrame.HorSplitterPos, 400);
  EXPECT_EQ(s.UI.ShowTip, 0);
  EXPECT_EQ(s.UI.LangID, 0x0409u);
  EXPECT_EQ(s.LogView.MaxLogHistory, 50);
  EXPECT_EQ(s.PrintJobform.SplitterPos, 320);
  EXPECT_EQ(s.Account.ID, u"20150409");
  EXPECT_EQ(s.Account.Password, u"s3cret<&>\"");
  EXPECT_EQ(s.Account.SavePassword, 0);
  EXPECT_EQ(s.Account.AutoLogin, 1);
  EXPECT_EQ(s.Account.AccType, 2);
  EXPECT_EQ(s.Account.LockAccType, 1);
  EXPECT_EQ(s.Network.Ip, u"print.example.test");
  EXPECT_EQ(s.Network.Port, 20035u);
  EXPECT_EQ(s.Network.Timeout, 8000);
  EXPECT_EQ(s.Network.PasswordCipher, 0x33);
  EXPECT_EQ(s.Network.Deadline, 30000);
  EXPECT_EQ(s.Network.MaxUpdateBytes, uint64_t{5} << 32);
  EXPECT_EQ(s.Network.MaxJobPackageBytes, 1000u);
  EXPECT_EQ(s.Network.MinFreeDiskBytes, 0u);
  ASSERT_EQ(s.ResStrings.GetCount(), 1u);
  EXPECT_EQ(s.ResStrings.GetAt(0)->Value, u"校园卡号");
  EXPECT_EQ(s.ResStrings.GetAt(0)->LangID, 0x0804);
}

}  // namespace

TEST_F(SettingsFileTest, DefaultFileHasTheDesignedShape) {
  CSettings s;
  // Sets the language explicitly so that the expected text below can hold a fixed 2052 whatever
  // the default is.
  s.UI.LangID = 2052;
  ASSERT_TRUE(s.Save(m_file));
  const std::string text = ReadText();
  // The file holds the account's password, so only its owner may read or write it: mode 0600. The
  // mask leaves just the nine permission bits to compare.
  EXPECT_EQ(fs::status(m_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // rfind with position 0 can match only at the very start, so this is a prefix test: 0 means the
  // text begins this way, npos that it does not. The prefix ends after the first view state; the
  // names of the others are checked further down.
  EXPECT_EQ(text.rfind(
                "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                "<configuration>\n"
                "\t<MainFrame>\n"
                "\t\t<Placement>\n"
                "\t\t\t<flags>0</flags>\n"
                "\t\t\t<showCmd>10</showCmd>\n"
                "\t\t\t<ptMinPosition x=\"0\" y=\"0\" />\n"
                "\t\t\t<ptMaxPosition x=\"0\" y=\"0\" />\n"
                "\t\t\t<rcNormalPosition left=\"-2147483648\" top=\"-2147483648\" right=\"0\" bottom=\"0\" />\n"
                "\t\t</Placement>\n"
                "\t\t<ReBar ID=\"0\" Locked=\"0\">\n"
                "\t\t\t<BandInfo />\n"
                "\t\t</ReBar>\n"
                "\t\t<ToolBar ID=\"0\">\n"
                "\t\t\t<Commands />\n"
                "\t\t</ToolBar>\n"
                "\t\t<LogView Style=\"4294967295\">\n"
                "\t\t\t<Columns />\n"
                "\t\t</LogView>\n"
                "\t\t<ViewPersistent>\n"
                "\t\t\t<Rootview>\n"
                "\t\t\t\t<Columns />\n"
                "\t\t\t\t<Font FaceName=\"\" Height=\"0\" Width=\"0\" Weight=\"0\" Italic=\"0\" Underline=\"0\" "
                "Quality=\"0\" CharSet=\"0\" />\n"
                "\t\t\t\t<Printer>\n"
                "\t\t\t\t\t<DevNames />\n"
                "\t\t\t\t\t<DevMode />\n"
                "\t\t\t\t\t<Margin left=\"500\" top=\"500\" right=\"500\" bottom=\"500\" />\n"
                "\t\t\t\t</Printer>\n"
                "\t\t\t</Rootview>\n",
                0),
            0u)
      << text;
  const std::string tail =
      "\t\t<Reminder>\n"
      "\t\t\t<DownloadJob>1</DownloadJob>\n"
      "\t\t</Reminder>\n"
      "\t\t<SplitterPos>0</SplitterPos>\n"
      "\t\t<HorSplitterPos>0</HorSplitterPos>\n"
      "\t</MainFrame>\n"
      "\t<UI>\n"
      "\t\t<ShowTip>1</ShowTip>\n"
      "\t\t<LangID>2052</LangID>\n"
      "\t</UI>\n"
      "\t<LogView>\n"
      "\t\t<MaxLogHistory>500</MaxLogHistory>\n"
      "\t</LogView>\n";
  EXPECT_NE(text.find(tail), std::string::npos) << text;
  // Compared with the last bytes of the file, so nothing may follow the closing tag and its line
  // feed. The cipher byte is taken from its constant, so a change of that default needs no edit
  // here, while the other defaults are spelled out.
  const std::string end =
      "\t<Account>\n"
      "\t\t<ID />\n"
      "\t\t<Password />\n"
      "\t\t<SavePassword>1</SavePassword>\n"
      "\t\t<AutoLogin>0</AutoLogin>\n"
      "\t\t<AccType>0</AccType>\n"
      "\t\t<LockAccType>0</LockAccType>\n"
      "\t</Account>\n"
      "\t<Network>\n"
      "\t\t<Ip />\n"
      "\t\t<Port>10035</Port>\n"
      "\t\t<Timeout>5000</Timeout>\n"
      "\t\t<PasswordCipher>" + std::to_string(kDefaultLoginPasswordCipherByte) + "</PasswordCipher>\n"
      "\t\t<PublisherCert />\n"
      "\t\t<Deadline>0</Deadline>\n"
      "\t\t<MaxUpdateBytes>268435456</MaxUpdateBytes>\n"
      "\t\t<MaxJobPackageBytes>268435456</MaxJobPackageBytes>\n"
      "\t\t<MinFreeDiskBytes>67108864</MinFreeDiskBytes>\n"
      "\t\t<Outbox>1</Outbox>\n"
      "\t\t<OutboxMaxJobs>200</OutboxMaxJobs>\n"
      "\t\t<OutboxMaxBytes>2147483648</OutboxMaxBytes>\n"
      "\t\t<OutboxOldDays>7</OutboxOldDays>\n"
      "\t\t<EndDocWaitSeconds>30</EndDocWaitSeconds>\n"
      "\t</Network>\n"
      "\t<ResStrings />\n"
      "</configuration>\n";
  EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;

  // The thirteen view states in the file's order, and the print form's.
  XMLDocument doc;
  ASSERT_TRUE(doc.Load(m_file));
  std::string views;
  // Joining the names into one string checks order, number and spelling in a single comparison: a
  // view that is missing, added or swapped changes the string.
  for (const auto& child : doc.SelectNode(u"configuration\\MainFrame\\ViewPersistent")->GetChildren()) {
    views += Utf16ToUtf8(child->GetName()) + " ";
  }
  EXPECT_EQ(views,
            "Rootview Docroot Docunprint Docprinted Docscanned Doccopied Termroot Termprice Statisroot "
            "Printflow Scanflow Copyflow Otherflow ");
  EXPECT_NE(doc.SelectNode(u"configuration\\PrintJobform\\Viewstate\\Printer\\Margin"), nullptr);

  CSettings back;
  // Starts from a value other than the saved 2052, so a Load that left LangID alone would be
  // noticed.
  back.UI.LangID = 1;
  ASSERT_TRUE(back.Load(m_file));
  EXPECT_EQ(back.UI.LangID, 2052u);
  EXPECT_EQ(back.MainFrame.Placement.rcNormalPosition.top, INT32_MIN);
  EXPECT_EQ(back.MainFrame.LogView.Style, 0xFFFFFFFFu);
  EXPECT_EQ(back.PrintJobform.Viewstate.Printer.Margin, CPrinterSetup::MakeMargin());
  EXPECT_EQ(back.GetPath(), m_file);
}

TEST_F(SettingsFileTest, ChangedValuesReadBackAndThePasswordStaysEnciphered) {
  ASSERT_TRUE(ChangedSettings().Save(m_file));
  const std::string text = ReadText();
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find(Utf16ToUtf8(u"s3cret")), std::string::npos);
  XMLDocument doc;
  ASSERT_TRUE(doc.Load(m_file));
  // The search above would also succeed if the password had not been written at all; text in the
  // element shows that it was stored in another form.
  EXPECT_FALSE(doc.SelectNode(u"configuration\\Account\\Password")->GetText().empty());
  CSettings back;
  ASSERT_TRUE(back.Load(m_file));
  ExpectChanged(back);
}

TEST_F(SettingsFileTest, ReadsAFileWhoseRootHasAnotherName) {
  ASSERT_TRUE(ChangedSettings().Save(m_file));
  std::string text = ReadText();
  // 15 and 16 are the lengths of the start and end tags being replaced. The comment put before the
  // root also makes the reader pass over a node that is no element before it finds the root.
  text.replace(text.find("<configuration>"), 15, "<!-- edited --><settings>");
  text.replace(text.find("</configuration>"), 16, "</settings>");
  WriteText(text);
  CSettings back;
  ASSERT_TRUE(back.Load(m_file));
  ExpectChanged(back);
}

TEST_F(SettingsFileTest, DeletedElementsFallBackToTheirDefaults) {
  struct Case {
    const char16_t* path;
    std::function<bool(const CSettings&)> isDefault;
  };
  // Supplies the default LangID for the UI case, which has no literal to compare with.
  const CSettings defaults;
  const Case cases[] = {
      {u"Network\\Port", [](const CSettings& s) { return s.Network.Port == 10035u; }},
      {u"Network\\Ip", [](const CSettings& s) { return s.Network.Ip.empty(); }},
      {u"Account\\Password", [](const CSettings& s) { return s.Account.Password.empty(); }},
      {u"Account\\SavePassword", [](const CSettings& s) { return s.Account.SavePassword == 1; }},
      {u"UI", [&](const CSettings& s) { return s.UI.ShowTip == 1 && s.UI.LangID == defaults.UI.LangID; }},
      {u"MainFrame\\Placement\\showCmd", [](const CSettings& s) { return s.MainFrame.Placement.showCmd == 10u; }},
      {u"MainFrame\\Placement\\rcNormalPosition",
       [](const CSettings& s) { return s.MainFrame.Placement.rcNormalPosition.left == INT32_MIN; }},
      {u"MainFrame\\Reminder", [](const CSettings& s) { return s.MainFrame.Reminder.DownloadJob == 1; }},
      {u"MainFrame\\ViewPersistent\\Docunprint\\Printer\\Margin",
       [](const CSettings& s) { return s.MainFrame.ViewPersistent.Docunprint.Printer.Margin.left == 500; }},
      {u"ResStrings", [](const CSettings& s) { return s.ResStrings.GetCount() == 0; }},
  };
  for (const Case& c : cases) {
    // Each case starts from a complete file again, so exactly one element is missing at a time.
    ASSERT_TRUE(ChangedSettings().Save(m_file));
    XMLDocument doc;
    ASSERT_TRUE(doc.Load(m_file));
    // The path is looked up from the root element, so it leaves out the configuration step that
    // lookups from the document begin with.
    XMLNode* node = doc.GetRootElement()->SelectNode(c.path);
    ASSERT_NE(node, nullptr) << Utf16ToUtf8(c.path);
    node->GetParent()->RemoveChild(node);
    ASSERT_TRUE(doc.Save(m_file));
    CSettings back;
    ASSERT_TRUE(back.Load(m_file));
    EXPECT_TRUE(c.isDefault(back)) << Utf16ToUtf8(c.path);
    // Everything else is still read.
    EXPECT_EQ(back.MainFrame.HorSplitterPos, 400) << Utf16ToUtf8(c.path);
    // No case removes this element or HorSplitterPos, so both must keep their changed values
    // whichever part is missing.
    EXPECT_EQ(back.Network.Timeout, 8000) << Utf16ToUtf8(c.path);
  }
}

TEST_F(SettingsFileTest, UnreadableFilesLeaveTheDefaults) {
  // In order: no bytes, no markup, a root that is never closed, and a document without a root
  // element. The third holds a complete Port of 1, so the 10035 expected below shows that values
  // read before the break are not kept.
  const char* const inputs[] = {"", "not xml at all", "<configuration><Network><Port>1</Port>",
                                "<?xml version=\"1.0\"?><!-- nothing -->"};
  for (const char* input : inputs) {
    WriteText(input);
    CSettings s;
    EXPECT_FALSE(s.Load(m_file)) << input;
    EXPECT_EQ(s.Network.Port, 10035u) << input;
  }
  CSettings s;
  // Load returns false for a missing file but still remembers the path, which is where Save
  // without an argument writes.
  EXPECT_FALSE(s.Load(m_dir / "missing.config"));
  EXPECT_EQ(s.GetPath(), m_dir / "missing.config");
  // A later save goes to the remembered file.
  s.Network.Port = 1;
  ASSERT_TRUE(s.Save());
  CSettings back;
  ASSERT_TRUE(back.Load(m_dir / "missing.config"));
  EXPECT_EQ(back.Network.Port, 1u);
}

TEST_F(SettingsFileTest, LoadingHandsTheCipherByteToTheLoginRequest) {
  CSettings s;
  s.Network.PasswordCipher = 0x3C;
  ASSERT_TRUE(s.Save(m_file));
  // Fills the process-wide object that GetSettings returns and also passes the cipher byte on to
  // the login request. Nothing here puts either back, so both stay changed for later tests in the
  // same process.
  ASSERT_TRUE(LoadSettings(m_file));
  EXPECT_EQ(&GetSettings(), &GetSettings());
  EXPECT_EQ(GetSettings().Network.PasswordCipher, 0x3C);
  EXPECT_EQ(GetLoginPasswordCipherByte(), 0x3C);
  // GetSettings gives a reference, so the change is made in the object that SaveSettings writes to
  // the file loaded above.
  GetSettings().Network.Ip = u"10.0.0.1";
  ASSERT_TRUE(SaveSettings());
  CSettings back;
  ASSERT_TRUE(back.Load(m_file));
  EXPECT_EQ(back.Network.Ip, u"10.0.0.1");
}

TEST(ServerTexts, PreferTheLanguageThenTheFirstRowOfTheName) {
  CSettings s;
  // The order of the rows matters: for IDS_CARDNO the 0x0804 row comes first and is therefore the
  // fallback.
  const struct {
    const char16_t* name;
    const char16_t* value;
    int32_t lang;
  } rows[] = {{u"IDS_CARDNO", u"卡号", 0x0804}, {u"IDS_CARDNO", u"Card number", 0x0409},
              {u"IDS_USERID", u"User ID", 0x0409}};
  for (const auto& r : rows) {
    CResString text;
    text.Name = r.name;
    text.Value = r.value;
    text.LangID = r.lang;
    s.ResStrings.Add(text);
  }
  // Language 0x0411 has no row, so IDS_CARDNO gives its first one, 卡号. IDS_USERID exists only for
  // 0x0409 and is still given for 0x0804. A name without a row gives an empty text.
  const struct {
    const char16_t* name;
    uint32_t lang;
    const char16_t* expected;
  } cases[] = {{u"IDS_CARDNO", 0x0409, u"Card number"},
               {u"IDS_CARDNO", 0x0804, u"卡号"},
               {u"IDS_CARDNO", 0x0411, u"卡号"},
               {u"IDS_USERID", 0x0804, u"User ID"},
               {u"IDS_USERNAME", 0x0804, u""}};
  for (const auto& c : cases) EXPECT_EQ(s.GetServerText(c.name, c.lang), c.expected) << Utf16ToUtf8(c.name);
}

namespace {

class SettingsBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_folder.Create(platform::TemporaryFolder(), "vexa-settings-bounds"));
    m_dir = m_folder.Path();
  }
  platform::ScratchFolder m_folder;
  std::filesystem::path m_dir;
};

// Exactly 1 MiB is read; one byte more leaves the defaults.
TEST_F(SettingsBoundsTest, FilesLongerThanOneMebibyteAreNotRead) {
  // Port stands ahead of the padding, so a reader that merely stopped at the limit would already
  // have seen 4711. Getting 10035 for the longer file shows that nothing of it was used.
  const std::string head = "<configuration><Network><Port>4711</Port></Network>";
  const std::string tail = "</configuration>";
  for (size_t size : {size_t{CSettings::kMaxFileBytes}, size_t{CSettings::kMaxFileBytes} + 1}) {
    SCOPED_TRACE(size);
    CSystemLogCapture log;
    ASSERT_TRUE(log.IsActive());
    // Head and tail take 51 and 16 bytes, so 1048576 needs 1048509 spaces between them. White
    // space there keeps the XML well formed, which leaves the length as the only difference
    // between the two files.
    std::string text = head + std::string(size - head.size() - tail.size(), ' ') + tail;
    ASSERT_EQ(text.size(), size);
    const std::filesystem::path file = m_dir / "big.config";
    std::ofstream(file, std::ios::binary) << text;
    CSettings s;
    const bool fits = size == CSettings::kMaxFileBytes;
    EXPECT_EQ(s.Load(file), fits);
    EXPECT_EQ(s.Network.Port, fits ? 4711u : 10035u);
    // The administrator learns why the file was passed over.
    EXPECT_EQ(log.Text(), fits ? "" : "warning: settings: " + file.string() + " is larger than 1 MiB; the defaults stay in use\n");
  }
}

// A link planted where a predictable temporary name would be is never
// followed, and the save replaces the file whole with its mode.
TEST_F(SettingsBoundsTest, SaveNeverFollowsAPlantedLink) {
  const std::filesystem::path file = m_dir / "CONFIG";
  const std::filesystem::path victim = m_dir / "victim";
  std::ofstream(victim) << "untouched";
  // Both names are built from CONFIG, the name being saved. A save that opened either of them for
  // writing would go through the link and overwrite the victim's text.
  for (const char* planted : {"CONFIG.tmp", ".CONFIG.tmp"}) std::filesystem::create_symlink(victim, m_dir / planted);
  CSettings s;
  s.Network.Port = 4242;
  ASSERT_TRUE(s.Save(file));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  CSettings back;
  ASSERT_TRUE(back.Load(file));
  EXPECT_EQ(back.Network.Port, 4242u);
  size_t entries = 0;
  // Counts every entry, names with a leading dot included, so a leftover temporary file is found
  // whatever it is called.
  for (auto it = std::filesystem::directory_iterator(m_dir); it != std::filesystem::directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 4u);  // the file, the victim and the two links: no temporary left behind
}

}  // namespace
