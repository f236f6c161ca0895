// The job forms: pages from the package by name, the first page shown and
// the next on a current-cell change, the splitter position kept in the
// settings, the package file deleted when the form goes, and the image
// view's fit-and-centre geometry.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "grid/ValueConverters.h"
#include "ui/ResourceConverterTexts.h"
#include "platform/UserPaths.h"
#include "resources/LanguagePack.h"
#include "settings/Settings.h"
#include "tests/intake/PackageFixture.h"
#include "ui/CopyJobform.h"
#include "ui/ImageViewCtrl.h"
#include "ui/PrintJobform.h"

namespace {

// Each test gets a new directory under /tmp and its own CSettings, and builds real zip packages
// with Package. A form deletes its package and writes its splitter position back when it is
// destroyed, so settings has to outlive every form a test makes.
class JobformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectBuiltinResources();
    RegisterValueConverters(ResourceConverterTexts());
    char pattern[] = "/tmp/vexa-forms-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern has to be a writable array; the assignment
    // copies the finished name.
    scratch = mkdtemp(pattern);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  }
  // Writes one entry per string and a ticket whose page count is the number of strings. A string
  // need not be a PNG, which is how a test gets a damaged page.
  std::string Package(const std::string& name, std::vector<std::string> pages) {
    CTestPackage package;
    package.Add("Metadata.xml", TicketXml(MakeTicket(u"doc", static_cast<int>(pages.size()))));
    for (size_t i = 0; i < pages.size(); ++i) {
      // Entries count from 0 and alternate in case: page0000.png, then PAGE0001.PNG. Each is 12
      // characters, so 16 bytes leave room for the terminator.
      char entry[16];
      std::snprintf(entry, sizeof(entry), i % 2 ? "PAGE%04zu.PNG" : "page%04zu.png", i);  // either case
      package.Add(entry, pages[i]);
    }
    const std::string path = scratch + "/" + name;
    EXPECT_TRUE(package.Write(path));
    return path;
  }
  std::string scratch;
  CSettings settings;
};

TEST_F(JobformTest, PrintFormShowsPagesAndKeepsItsSplitter) {
  settings.PrintJobform.SplitterPos = 180;
  std::vector<QString> log;
  // Both log and moved outlive the form: its log callback writes to the first by reference, and
  // the second is compared after the form has gone.
  int moved = 0;
  {
    std::unique_ptr<CPrintJobform> form = CPrintJobform::Create(settings, nullptr);
    ASSERT_TRUE(form);
    form->SetLog([&](const QString& line) { log.push_back(line); });
    form->resize(640, 400);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_EQ(form->Splitter().sizes().value(0), 180);
    // The third entry is no image, yet it is a page of the ticket, so the grid still has three
    // rows.
    const std::string path = Package("a.zip", {MakePng(20, 10), MakePng(7, 9), "not a png"});
    ASSERT_TRUE(form->LoadPackage(path, GetNullProgress()));
    EXPECT_EQ(form->Grid().GetRowCount(), 3);
    EXPECT_EQ(form->ImageView().Image().size(), QSize(20, 10));
    EXPECT_TRUE(form->ShowPage(1));
    EXPECT_EQ(form->ImageView().Image().size(), QSize(7, 9));
    // Rows of an odd width are not four-byte aligned: the colours still line up.
    EXPECT_EQ(form->ImageView().Image().pixelColor(3, 4), QColor(40, 120, 200));
    // Row 8 is the last of nine, where a wrong row length would have shifted the pixels furthest.
    EXPECT_EQ(form->ImageView().Image().pixelColor(0, 8), QColor(0, 0, 0));
    // A page that is not an image: an error, no crash, no old page left.
    EXPECT_FALSE(form->ShowPage(2));
    EXPECT_TRUE(form->ImageView().Image().isNull());
    EXPECT_EQ(form->ErrorText(), QString::fromUtf8("无法显示页面：图像已损坏或过大"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(form->ShowPage(3));  // past the pages: nothing
    // 250 and 390 add up to the form's 640, but the handle takes its share, so the position
    // reached is read back and not assumed.
    form->Splitter().setSizes({250, 390});
    moved = form->Splitter().sizes().value(0);
    ASSERT_TRUE(std::filesystem::exists(path));
    form.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  EXPECT_GT(moved, 180);
  EXPECT_EQ(settings.PrintJobform.SplitterPos, moved);
}

TEST_F(JobformTest, ArrowKeysPageOnAndTheUnsavedPageGetsTheLargerShare) {
  // Zero means no saved position, so the form chooses the split itself; only which pane is larger
  // is checked, not the ratio.
  settings.PrintJobform.SplitterPos = 0;
  std::unique_ptr<CPrintJobform> form = CPrintJobform::Create(settings, nullptr);
  ASSERT_TRUE(form);
  form->resize(1000, 600);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QList<int> sizes = form->Splitter().sizes();
  ASSERT_EQ(sizes.size(), 2);
  EXPECT_GT(sizes[1], sizes[0]);
  // The three widths tell the pages apart: loading shows 11, two Down keys show 12 and 13, and Up
  // returns to 12.
  const std::string path = Package("keys.zip", {MakePng(11, 10), MakePng(12, 10), MakePng(13, 10)});
  ASSERT_TRUE(form->LoadPackage(path, GetNullProgress()));
  // hasFocus() is true only in the active window, so the form is activated before the grid takes
  // the focus.
  form->activateWindow();
  form->Grid().setFocus();
  // Each key shows the next page, and the grid keeps the focus for the next key.
  for (int width : {12, 13}) {
    QTest::keyClick(&form->Grid(), Qt::Key_Down);
    EXPECT_EQ(form->ImageView().Image().width(), width);
    EXPECT_TRUE(form->Grid().hasFocus());
  }
  QTest::keyClick(&form->Grid(), Qt::Key_Up);
  EXPECT_EQ(form->ImageView().Image().width(), 12);
}

TEST_F(JobformTest, TheGridsShowTheirLayoutsOverTheTicket) {
  std::unique_ptr<CPrintJobform> print = CPrintJobform::Create(settings, nullptr);
  std::unique_ptr<CCopyJobform> copy = CCopyJobform::Create(settings, nullptr);
  ASSERT_TRUE(print && copy);
  ASSERT_TRUE(print->LoadPackage(Package("p.zip", {MakePng(4, 4)}), GetNullProgress()));
  ASSERT_TRUE(copy->LoadPackage(Package("c.zip", {MakePng(4, 4)}), GetNullProgress()));
  EXPECT_EQ(print->Grid().GetColumns().LeafCount(), 4);
  EXPECT_EQ(copy->Grid().GetColumns().LeafCount(), 3);
  EXPECT_EQ(print->Grid().GetColumns().Leaf(0).HeaderText, u"图像");
  EXPECT_EQ(copy->Grid().GetColumns().Leaf(0).HeaderText, u"大小");
  CString text;
  // Formats leaf column 2 for the ticket's first page, which runs the column's binding without
  // painting the grid.
  ASSERT_TRUE(print->Grid().GetBindings().Format(2, print->Ticket().FixedPages.GetAt(0).Get(), text));
  EXPECT_EQ(text, u"A4");
}

TEST_F(JobformTest, ANewPackageReplacesTheOldOneAndItsFile) {
  std::unique_ptr<CCopyJobform> form = CCopyJobform::Create(settings, nullptr);
  ASSERT_TRUE(form);
  const std::string first = Package("1.zip", {MakePng(4, 4), MakePng(4, 4)});
  const std::string second = Package("2.zip", {MakePng(4, 4)});
  ASSERT_TRUE(form->LoadPackage(first, GetNullProgress()));
  EXPECT_EQ(form->Grid().GetRowCount(), 2);
  ASSERT_TRUE(form->LoadPackage(second, GetNullProgress()));
  EXPECT_EQ(form->Grid().GetRowCount(), 1);
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(second));
  // One that cannot be read empties the form and is not kept either.
  const std::string broken = scratch + "/broken.zip";
  { std::ofstream(broken) << "PK\x03\x04 and then nothing"; }
  EXPECT_FALSE(form->LoadPackage(broken, GetNullProgress()));
  EXPECT_EQ(form->Grid().GetRowCount(), 0);
  EXPECT_FALSE(form->ErrorText().isEmpty());
  // The previous package goes even though the load that followed it failed.
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_FALSE(std::filesystem::exists(broken));
}

TEST(ImageViewCtrl, ScalesUniformlyToFitAndCentres) {
  CImageViewCtrl view;
  EXPECT_TRUE(view.ImageRect(QSize(100, 100)).isEmpty());
  // The margin is 5 on every side, so a 110 x 110 client leaves 100 x 100. An image of 200 x 100
  // is halved to 100 x 50 and its top is (110 - 50) / 2 = 30. A client of 10 leaves nothing, hence
  // the empty rectangle.
  struct Case {
    QSize image, client;
    QRect expected;
  } cases[] = {
      {{200, 100}, {110, 110}, {5, 30, 100, 50}},    // wide: fills the width
      {{100, 200}, {110, 110}, {30, 5, 50, 100}},    // tall: fills the height
      {{10, 10}, {110, 60}, {30, 5, 50, 50}},        // small: grows
      {{100, 100}, {10, 10}, {}},                    // no room inside the margin
  };
  for (const Case& c : cases) {
    QImage image(c.image, QImage::Format_RGB32);
    image.fill(Qt::red);
    view.SetImage(image);
    EXPECT_EQ(view.ImageRect(c.client), c.expected) << c.image.width() << "x" << c.image.height();
  }
  // Painted: margin in the button colour, the image inside.
  view.SetImage([] {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::blue);
    return image;
  }());
  // 40 x 20 grows by 2.5 to 100 x 50 and covers rows 30 to 79: the point at y 55 is in the image,
  // the one at y 20 above it.
  view.resize(110, 110);
  const QImage shot = view.grab().toImage();
  EXPECT_EQ(shot.pixelColor(55, 55), QColor(Qt::blue));
  EXPECT_EQ(shot.pixelColor(2, 2), view.palette().color(QPalette::Button));
  EXPECT_EQ(shot.pixelColor(55, 20), view.palette().color(QPalette::Button));  // above the centred strip
}

}  // namespace

namespace {

TEST(JobformResources, BothFormsBuildInBothLanguages) {
  CSettings settings;
  RegisterValueConverters(ResourceConverterTexts());
  // The Windows language identifiers of Simplified Chinese and US English.
  for (uint32_t lang : {0x0804u, 0x0409u}) {
    SelectLanguage(platform::ExecutablePath(), lang);
    std::unique_ptr<CPrintJobform> print = CPrintJobform::Create(settings, nullptr);
    std::unique_ptr<CCopyJobform> copy = CCopyJobform::Create(settings, nullptr);
    ASSERT_TRUE(print && copy) << lang;
    EXPECT_EQ(print->windowTitle(), QString::fromUtf8(lang == 0x0409 ? "Print job" : "打印文档"));
    EXPECT_EQ(copy->windowTitle(), QString::fromUtf8(lang == 0x0409 ? "Copy job" : "复印明细"));
    // The accessors must return the very widgets built from the dialog resource, not others beside
    // them.
    EXPECT_EQ(print->findChild<QWidget*>(QStringLiteral("id1013")), &print->Grid());
    EXPECT_EQ(print->findChild<QWidget*>(QStringLiteral("id1015")), &print->ImageView());
    EXPECT_EQ(copy->findChild<QWidget*>(QStringLiteral("id1013")), &copy->Grid());
  }
  // The loop ends in English, while other tests compare Chinese texts, so the built-in resources
  // are selected again.
  SelectBuiltinResources();
}

}  // namespace
